// The check, made before DCMTK reads a file, that its sequences nest no deeper than DCMTK can read,
// search, write and free within a thread's stack. Widget-free; callable from any thread.
#pragma once

#include <filesystem>
#include <string>

namespace sonobrix::dicom {

// How deep sequences may nest in a file that is read (a sequence in the data set is level 1, a
// sequence in one of its items level 2). DCMTK reads, searches, writes and frees a data set by
// recursion, five stack frames for each level of its read (1.5 KB, measured with Debian's
// DCMTK 3.6.7), so a few KB of file nested a thousand levels deep overflow a thread's stack of
// 1 MB on Windows; 64 levels take about 100 KB. Recordings nest a handful of levels.
inline constexpr int kMaxSequenceNesting = 64;

enum class NestingScope {
  UntilPixelData,  // what the header read takes: the meta information and the data set up to the
                   // first top-level element from the pixel data on
  WholeFile,       // all that a full read takes
};

// What check_nesting finds: the first bytes it reads tell a Part 10 file, which the callers
// need to know before DCMTK reads it anyway.
struct NestingCheck {
  bool opened = false;  // the file could be opened and read
  bool part10 = false;  // at least 132 bytes, "DICM" at offset 128
  // Empty when DCMTK may read the file (also when it cannot be opened, or is damaged where
  // DCMTK's read fails anyway, which then says why). Otherwise a readable reason: "sequences
  // are nested deeper than 64 levels", or, for a file whose structure cannot be followed past
  // some byte while more item headers than the bound follow it, a text that says so.
  std::string fault;
};

// Follows the element headers of the file at `path` as DCMTK's reader of Part 10 files does
// (the same dictionary, element factory, transfer syntaxes and stream semantics; deflated data
// is inflated with DCMTK's own stream), skipping values by seeking, within `scope`. Reads no
// value but the few the structure depends on (the meta group's length and transfer syntax,
// private creators). A file without the Part 10 prefix, which the program never hands to DCMTK,
// is not followed. Never throws.
NestingCheck check_nesting(const std::filesystem::path& path, NestingScope scope);

}  // namespace sonobrix::dicom
