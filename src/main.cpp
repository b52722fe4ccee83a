/*
 * Entry point: passes argc and argv to run_application and returns its exit status.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return sonobrix::run_application(argc, argv); }
