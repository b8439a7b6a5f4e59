// The include-order check: reads the layer order from the architecture
// document and reports every quoted include that points upward or across it.
//
// The order is a fenced block marked ```layers in docs/ARCHITECTURE.md, one
// line a rank:
//   src/Platform 1 win32
//   src/Main/SvcBroker 4 storage/sql storage/cache security
// A file in a listed folder may include its own folder and the folders of a
// lower rank under the same root. The first root is the platform, the second
// the program; roots listed after it (the tools, the benchmarks) are its
// clients, whose ranks count on the program's scale: a client's file may
// include the platform and the program's folders of a lower rank than its
// own, never another client root's. The folder "." stands for the files at
// the top of a root. Platform files never include program folders, nor do
// the shared test fixtures (tests/support), which platform tests link. A
// source file in a folder that the order does not list is reported too, so a
// new layer cannot slip past the check.
//
// Pure functions over a tree on disk; no state.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace layers {

struct Layer {
  std::string root;    // "src/Main/SvcBroker"
  int rank = 0;        // lower ranks are lower layers
  std::string folder;  // "storage/sql", relative to the root
};

struct Violation {
  std::string file;  // relative to the repository
  int line = 0;      // 1-based; 0 for a file in an unlisted folder
  std::string message;
};

// Parses the ```layers block of `document`. Throws std::runtime_error when
// the block is missing or a line is malformed.
std::vector<Layer> ParseLayerOrder(const std::string& document);

// Checks every .h and .cpp file under the roots of `order` and under
// tests/support in the repository at `repo`.
std::vector<Violation> CheckIncludes(const std::filesystem::path& repo, const std::vector<Layer>& order);

}  // namespace layers
