// Variables of each thread, the only way the program keeps them. MinGW-w64's runtime (GCC's
// emutls over winpthreads) frees a thread's thread_local storage before the destructors of the
// objects in it run, so a thread that used a thread_local object with a destructor corrupts the
// heap as it ends. A variable made here has a type without a destructor (an int, a pointer, a
// random engine), so nothing runs at a thread's end. Buffers reused from one call to the next
// belong to whatever owns the thread's work instead, and are handed to it.
// tests/test_thread_storage.cpp fails on any thread_local written elsewhere.
#pragma once

#include <type_traits>

namespace sonobrix::platform {

template <typename T>
concept PerThreadStorable = std::is_object_v<T> && std::is_trivially_destructible_v<T>;

// The calling thread's own variable, made by `make()` at the thread's first call. The type of
// `make` names the variable: a lambda written at the one place that uses it is a variable of its
// own, so wrap the call in a function when several places share it.
//
//   std::mt19937& generator = per_thread([] { return std::mt19937{std::random_device{}()}; });
template <typename Make>
  requires std::is_class_v<Make> && std::is_empty_v<Make> &&
           PerThreadStorable<std::remove_cv_t<std::invoke_result_t<Make>>>
std::remove_cv_t<std::invoke_result_t<Make>>& per_thread(Make make) {
  thread_local std::remove_cv_t<std::invoke_result_t<Make>> value = make();
  return value;
}

}  // namespace sonobrix::platform
