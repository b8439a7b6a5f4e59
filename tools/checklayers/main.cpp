// zb-check-layers [REPOSITORY]: fails, naming file, line and include, when an
// include points upward or across the layer order of docs/ARCHITECTURE.md.
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>

#include "LayerCheck.h"

// The exit code tells the outcomes apart: 0 when nothing was reported, 1 when there are
// violations, 2 when the check could not be done. The repository defaults to the current
// directory.
int main(int argc, char** argv) {
  const std::filesystem::path repo = argc > 1 ? argv[1] : ".";
  try {
    std::ifstream document(repo / "docs/ARCHITECTURE.md");
    if (!document) {
      std::fprintf(stderr, "check-layers: cannot read %s\n", (repo / "docs/ARCHITECTURE.md").c_str());
      return 2;
    }
    std::ostringstream text;
    text << document.rdbuf();
    // A malformed order or a file system error throws from here and ends in the handler below, so
    // it gives 2 and not 1.
    const auto violations = layers::CheckIncludes(repo, layers::ParseLayerOrder(text.str()));
    for (const auto& v : violations) std::fprintf(stderr, "%s:%d: %s\n", v.file.c_str(), v.line, v.message.c_str());
    if (!violations.empty()) {
      std::fprintf(stderr, "check-layers: %zu include(s) break the layer order\n", violations.size());
      return 1;
    }
    std::printf("check-layers: every include follows the layer order\n");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "check-layers: %s\n", e.what());
    return 2;
  }
}
