// Request targets against a served directory that has neighbours worth
// reaching and links that point out of it: whatever a target names, it is a
// regular file inside the directory, or nothing.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "net/frontend/request_path.h"

namespace {

namespace fs = std::filesystem;

fs::path served_root;

void write_file(const fs::path& path) { std::ofstream(path) << "x"; }

// <tmp>/secret, <tmp>/www/{index.html, app.js, sub/index.html, up -> .., out -> ../secret}
fs::path make_tree() {
  const fs::path top = fs::temp_directory_path() / ("vorlo-path-fuzz-" + std::to_string(::getpid()));
  fs::create_directories(top / "www" / "sub");
  write_file(top / "secret");
  write_file(top / "www" / "index.html");
  write_file(top / "www" / "app.js");
  write_file(top / "www" / "sub" / "index.html");
  std::error_code ignored;
  fs::create_directory_symlink("..", top / "www" / "up", ignored);
  fs::create_symlink("../secret", top / "www" / "out", ignored);
  return fs::canonical(top / "www");
}

bool inside(const fs::path& path, const fs::path& directory) {
  auto [dir_end, path_at] = std::mismatch(directory.begin(), directory.end(), path.begin(), path.end());
  return dir_end == directory.end();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  served_root = make_tree();
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(served_root.parent_path(), ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string target(reinterpret_cast<const char*>(data), size);
  const auto resolved = vorlo::frontend::resolve_request_path(target, served_root);
  if (!resolved) return 0;
  std::error_code ec;
  if (!inside(*resolved, served_root) || !fs::is_regular_file(*resolved, ec)) std::abort();
  return 0;
}
