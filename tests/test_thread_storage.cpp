// Per-thread storage: the program's sources keep no thread-local object with a destructor, which
// MinGW-w64's runtime would free before destroying it as the thread ends. platform::per_thread
// takes only types without one, and every other form of per-thread storage is refused here, by a
// scan of the sources that names each place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/per_thread.h"
#include "preview/frame_render.h"

namespace sonobrix {
namespace {

struct Finding {
  int line = 0;
  std::string what;
};

bool identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Why `word` may not be used, or nullptr. `product` is true for the program's own code (src/), where
// any function may run on a worker; the tests may use what is safe on their main thread.
const char* refusal(std::string_view word, bool product) {
  if (word == "thread_local" || word == "_Thread_local" || word == "__thread")
    return "thread-local variable: use platform::per_thread, with a type without a destructor";
  if (word == "QThreadStorage") return "per-thread objects, destroyed as the thread ends";
  if (word.ends_with("_at_thread_exit")) return "work done as the thread ends";
  if (product && word == "QRegularExpression")
    return "keeps a thread-local JIT stack on each thread that matches; see core/text_checks.h";
  return nullptr;
}

// The places in C++ source `text` that keep storage per thread. Comments, string and character
// literals (raw strings too) are skipped.
std::vector<Finding> scan(std::string_view text, bool product) {
  std::vector<Finding> found;
  int line = 1;
  std::size_t i = 0;
  auto skip_to = [&](std::size_t end) {  // moves to `end`, counting the lines passed
    end = std::min(end, text.size());
    line += static_cast<int>(std::count(text.begin() + i, text.begin() + end, '\n'));
    i = end;
  };
  auto skip_quoted = [&](char quote) {  // from an opening quote past its closing one
    std::size_t k = i + 1;
    while (k < text.size() && text[k] != quote && text[k] != '\n') k += text[k] == '\\' ? 2 : 1;
    skip_to(k + 1);
  };
  while (i < text.size()) {
    const char c = text[i];
    if (text.substr(i, 2) == "//") {
      skip_to(text.find('\n', i));
    } else if (text.substr(i, 2) == "/*") {
      const std::size_t end = text.find("*/", i + 2);
      skip_to(end == std::string_view::npos ? end : end + 2);
    } else if (c == '"' || c == '\'') {
      skip_quoted(c);
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      // A number, digit separators (1'000) included.
      while (i < text.size() && (identifier_char(text[i]) || text[i] == '.' || text[i] == '\'')) ++i;
    } else if (identifier_char(c)) {
      std::size_t end = i;
      while (end < text.size() && identifier_char(text[end])) ++end;
      const std::string_view word = text.substr(i, end - i);
      i = end;
      const bool quote_follows = i < text.size() && text[i] == '"';
      if (quote_follows && (word == "R" || word == "u8R" || word == "uR" || word == "UR" || word == "LR")) {
        // A raw string: R"delimiter( ... )delimiter".
        const std::size_t open = text.find('(', i);
        if (open == std::string_view::npos) break;
        const std::string close = ")" + std::string(text.substr(i + 1, open - i - 1)) + "\"";
        const std::size_t end_of_raw = text.find(close, open);
        skip_to(end_of_raw == std::string_view::npos ? end_of_raw : end_of_raw + close.size());
        continue;
      }
      if (word == "__declspec") {
        std::string rest;
        for (std::size_t k = i; k < text.size() && rest.size() < 8; ++k)
          if (!std::isspace(static_cast<unsigned char>(text[k]))) rest += text[k];
        if (rest.starts_with("(thread)"))
          found.push_back({line, "__declspec(thread): thread-local variable"});
      } else if (const char* why = refusal(word, product)) {
        found.push_back({line, std::string(word) + ": " + why});
      }
    } else {
      if (c == '\n') ++line;
      ++i;
    }
  }
  return found;
}

std::vector<int> lines_of(const std::vector<Finding>& found) {
  std::vector<int> lines;
  for (const Finding& f : found) lines.push_back(f.line);
  return lines;
}

TEST(ThreadStorage, ScanFindsEveryFormOfPerThreadStorage) {
  struct Case {
    const char* text;
    bool product;
    std::vector<int> lines;
  };
  const Case cases[] = {
      {"thread_local dicom::Frame frame;", true, {1}},
      {"int a;\n  static thread_local std::vector<float> wide;", false, {2}},
      {"__thread int b;\n_Thread_local int c;\n__declspec( thread ) int d;", true, {1, 2, 3}},
      {"__declspec(dllexport) void f();", true, {}},
      {"QThreadStorage<Cache*> caches;", false, {1}},
      {"std::notify_all_at_thread_exit(cv, std::move(lock));", true, {1}},
      {"int my_thread_local_count = 0, thread_locals = 0;", true, {}},
      // Comments and literals are not code, and the lines they span still count.
      {"// thread_local\n/* __thread\n QThreadStorage */ int e;\nthread_local int f;", true, {4}},
      {"const char* s = \"thread_local \\\" __thread\"; char q = '\"';\nthread_local int g;", true, {2}},
      {"auto r = R\"x(\n\" thread_local )\" \n)x\";\nthread_local int h;", true, {4}},
      {"int n = 1'000'000;\nthread_local int k;", true, {2}},
      // The regular expressions of Qt keep a JIT stack per thread: refused in the program's code.
      {"#include <QRegularExpression>\nQRegularExpression re(\"a+\");", true, {1, 2}},
      {"QRegularExpression re(\"a+\");", false, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(lines_of(scan(c.text, c.product)), c.lines) << c.text;
}

// The one place the program declares thread-local storage.
constexpr std::string_view kPerThreadHeader = "src/platform/per_thread.h";

TEST(ThreadStorage, SourcesKeepNoPerThreadStorageButThroughPerThread) {
  namespace fs = std::filesystem;
  const fs::path root = SONOBRIX_SOURCE_DIR;
  ASSERT_TRUE(fs::is_regular_file(root / kPerThreadHeader)) << root;
  std::string report;
  int files = 0;
  for (const char* folder : {"src", "tests", "bench", "fuzz", "tools"}) {
    if (!fs::is_directory(root / folder)) continue;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() ||
          (extension != ".cpp" && extension != ".h" && extension != ".hpp" && extension != ".inc"))
        continue;
      const std::string name = entry.path().lexically_relative(root).generic_string();
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      ++files;
      for (const Finding& f : scan(text.str(), name.starts_with("src/"))) {
        if (name == kPerThreadHeader && f.what.starts_with("thread_local:")) continue;
        report += name + ":" + std::to_string(f.line) + ": " + f.what + "\n";
      }
    }
  }
  EXPECT_GT(files, 50);
  EXPECT_EQ(report, "");
}

template <typename Make>
concept KeptPerThread = requires(Make make) {
  platform::per_thread(make);
};

TEST(ThreadStorage, PerThreadKeepsOnlyTypesWithoutDestructors) {
  auto count = [] { return 0; };
  auto generator = [] { return std::mt19937{std::random_device{}()}; };
  auto list = [] { return static_cast<std::vector<int>*>(nullptr); };
  static_assert(KeptPerThread<decltype(count)> && KeptPerThread<decltype(generator)> &&
                KeptPerThread<decltype(list)>);
  auto floats = [] { return std::vector<float>{}; };
  auto image = [] { return preview::Image8{}; };
  auto text = [] { return std::string(); };
  static_assert(!KeptPerThread<decltype(floats)> && !KeptPerThread<decltype(image)> &&
                !KeptPerThread<decltype(text)>);
  // A function names no variable of its own (every function of its type would share one), and a
  // lambda that captures would be heard only once.
  static_assert(!KeptPerThread<int (*)()>);
  int start = 3;
  auto captured = [start] { return start; };
  static_assert(!KeptPerThread<decltype(captured)>);

  // Each thread has its own, made at its first use; each lambda is a variable of its own.
  auto other = [] { return 0; };
  platform::per_thread(count) = 5;
  int seen_elsewhere = -1;
  std::thread([&] {
    seen_elsewhere = platform::per_thread(count);
    platform::per_thread(count) = 7;
  }).join();
  EXPECT_EQ(seen_elsewhere, 0);
  EXPECT_EQ(platform::per_thread(count), 5);
  EXPECT_EQ(platform::per_thread(other), 0);
}

}  // namespace
}  // namespace sonobrix
