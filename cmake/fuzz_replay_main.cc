// Replays a fuzz corpus through LLVMFuzzerTestOneInput without libFuzzer, so every
// fuzz target keeps building and its seeds keep passing under the normal test run.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Walks `path` depth-first and adds every non-directory it reaches. A path that stat cannot read,
// or a directory that cannot be opened, adds nothing and raises no error.
void Collect(const std::string& path, std::vector<std::string>& out) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    out.push_back(path);
    return;
  }
  DIR* d = opendir(path.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    // Skipping "." and ".." stops endless recursion; README.md is skipped in every directory.
    if (n == "." || n == ".." || n == "README.md") continue;
    Collect(path + "/" + n, out);
  }
  closedir(d);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++)
    Collect(argv[i], files);
  // readdir order is unspecified, so sorting keeps every replay in the same order.
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "fuzz replay: no corpus files\n");
    return 1;
  }
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    // The return value is ignored: an input fails the run only by ending the process.
    LLVMFuzzerTestOneInput(data.data(), data.size());
  }
  std::printf("fuzz replay: %zu inputs\n", files.size());
  return 0;
}
