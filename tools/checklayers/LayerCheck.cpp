#include "LayerCheck.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace layers {

namespace {

constexpr char kFixtureRoot[] = "tests/support";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool IsSource(const fs::path& path) {
  const std::string extension = path.extension().string();
  return extension == ".h" || extension == ".cpp";
}

// The listed folder that holds `relative` (a path under `root`), the longest
// match first, so "storage/sql/x.h" is in "storage/sql" and not "storage".
const Layer* FindLayer(const std::vector<Layer>& order, const std::string& root, const std::string& relative) {
  const Layer* best = nullptr;
  for (const Layer& layer : order) {
    if (layer.root != root) continue;
    // "." is the root's own files, outside any sub-folder.
    if (layer.folder == ".") {
      if (!best && relative.find('/') == std::string::npos) best = &layer;
      continue;
    }
    const std::string prefix = layer.folder + "/";
    if (relative.compare(0, prefix.size(), prefix) != 0) continue;
    if (!best || layer.folder.size() > best->folder.size()) best = &layer;
  }
  return best;
}

// Whether an include names a folder of `root` at all ("storage/x.h" does
// when "storage/sql" is listed), so that an include of a folder missing from
// the order is not mistaken for an outside header.
bool NamesFolderOf(const std::vector<Layer>& order, const std::string& root, const std::string& include) {
  const std::string head = include.substr(0, include.find('/'));
  return std::any_of(order.begin(), order.end(), [&](const Layer& layer) {
    return layer.root == root && layer.folder.substr(0, layer.folder.find('/')) == head;
  });
}

std::vector<std::string> Roots(const std::vector<Layer>& order) {
  std::vector<std::string> roots;
  for (const Layer& layer : order) {
    if (std::find(roots.begin(), roots.end(), layer.root) == roots.end()) roots.push_back(layer.root);
  }
  return roots;
}

// The program is the second root listed (the platform comes before it);
// the roots after it are its clients.
std::string ProgramRoot(const std::vector<std::string>& roots) {
  if (roots.empty()) return std::string();
  return roots.size() >= 2 ? roots[1] : roots.back();
}

bool IsClientRoot(const std::vector<std::string>& roots, const std::string& root) {
  const auto program = std::find(roots.begin(), roots.end(), ProgramRoot(roots));
  const auto found = std::find(roots.begin(), roots.end(), root);
  return program != roots.end() && found != roots.end() && found > program;
}

bool HasOwnFilesLayer(const std::vector<Layer>& order, const std::string& root) {
  return std::any_of(order.begin(), order.end(),
                     [&](const Layer& layer) { return layer.root == root && layer.folder == "."; });
}

struct Include {
  int line;
  std::string path;     // as written between the delimiters
  bool angled = false;  // <...> rather than "..."

  std::string Spelled() const { return angled ? "<" + path + ">" : "\"" + path + "\""; }
};

// Every include line, in either spelling: a project header written with
// angle brackets reaches the same file as the quoted one.
std::vector<Include> ReadIncludes(const std::string& text) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*(["<])([^">]+)[">])re");
  std::vector<Include> includes;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    std::smatch match;
    if (std::regex_search(line, match, kInclude)) includes.push_back({number, match[2].str(), match[1].str() == "<"});
  }
  return includes;
}

// Where an include lands: a root of the order and the path under it
// ("stores/StoreSite.h"), or no root when it names no project file.
struct Target {
  std::string root;
  std::string path;
};

bool Below(const std::string& path, const std::string& root) {
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// Resolves an include as the compiler would find a project header. A quoted
// include is first looked up beside the including file, so a relative path
// ("../../replication/X.h") or a neighbour's plain name lands in the folder
// it names; otherwise the path is read from the includer's root (and, for
// a platform file or a fixture, from the program's root too, to catch a
// reach into program code). An angled include that names no file of the
// tree is a system header ("<net/if.h>"). Paths are normalised first, so
// "base/../stores/X.h" is seen as the stores header it is.
std::optional<Target> Resolve(const fs::path& repo, const fs::path& file, const Include& include,
                              const std::vector<Layer>& order, const std::string& ownRoot,
                              const std::string& programRoot) {
  const std::vector<std::string> roots = Roots(order);
  const fs::path written(include.path);
  const bool relative = include.path.rfind("./", 0) == 0 || include.path.rfind("../", 0) == 0;
  if (!include.angled && (relative || written.is_absolute() || fs::exists(file.parent_path() / written))) {
    const fs::path beside = written.is_absolute() ? written : file.parent_path() / written;
    const std::string landed = fs::relative(beside.lexically_normal(), repo).generic_string();
    for (const std::string& root : roots) {
      if (Below(landed, root)) return Target{root, landed.substr(root.size() + 1)};
    }
    if (relative || written.is_absolute()) return std::nullopt;  // outside the layered roots
  }
  const std::string normal = written.lexically_normal().generic_string();
  for (const std::string& root : {ownRoot, programRoot}) {
    if (root.empty() || !NamesFolderOf(order, root, normal)) continue;
    if (include.angled && !fs::exists(repo / root / normal)) continue;
    return Target{root, normal};
  }
  return std::nullopt;
}

// Checks one file that lives in `layer` (null: a test fixture, which may
// include only platform code). `programRoot` is the root whose folders
// platform code and fixtures must never include.
void CheckFile(const fs::path& repo, const fs::path& file, const Layer* layer, const std::vector<Layer>& order,
               const std::string& programRoot, std::vector<Violation>& out) {
  const std::string relativeFile = fs::relative(file, repo).generic_string();
  const std::string ownRoot = layer ? layer->root : std::string();
  const std::vector<std::string> roots = Roots(order);
  const bool fromClient = layer && IsClientRoot(roots, layer->root);
  const std::string where = !layer                 ? std::string(kFixtureRoot)
                            : layer->folder == "." ? layer->root
                                                   : layer->root + "/" + layer->folder;
  for (const Include& include : ReadIncludes(ReadFile(file))) {
    auto report = [&](const std::string& message) {
      out.push_back({relativeFile, include.line, include.Spelled() + " " + message});
    };
    const std::optional<Target> target = Resolve(repo, file, include, order, ownRoot, programRoot);
    if (!target) continue;
    if (IsClientRoot(roots, target->root) && target->root != ownRoot) {
      report("reaches " + target->root + " code from " + where);
      continue;
    }
    const bool fromProgram = layer && layer->root == programRoot;
    if (fromClient && target->root == programRoot) {
      // A client's rank is on the program's scale: it sees the program's
      // layers below it.
      const Layer* found = FindLayer(order, programRoot, target->path);
      if (!found) {
        report("names a folder missing from the layer order");
      } else if (found->rank >= layer->rank) {
        report(std::string("reaches ") + (found->rank == layer->rank ? "across" : "upward") + " from " + where +
               " to " + found->folder);
      }
      continue;
    }
    if (!fromProgram && target->root == programRoot) {
      report("reaches program code from " + where);
      continue;
    }
    if (!layer || target->root != layer->root) continue;  // a lower root: the platform under the program
    const Layer* found = FindLayer(order, layer->root, target->path);
    if (!found) {
      report("names a folder missing from the layer order");
    } else if (found->folder == layer->folder || found->rank < layer->rank) {
      continue;
    } else if (found->rank == layer->rank) {
      report("reaches across from " + layer->folder + " to " + found->folder);
    } else {
      report("reaches upward from " + layer->folder + " to " + found->folder);
    }
  }
}

}  // namespace

std::vector<Layer> ParseLayerOrder(const std::string& document) {
  std::istringstream lines(document);
  std::string line;
  bool inBlock = false;
  bool found = false;
  std::vector<Layer> order;
  while (std::getline(lines, line)) {
    if (!inBlock) {
      if (line.rfind("```layers", 0) == 0) inBlock = found = true;
      continue;
    }
    if (line.rfind("```", 0) == 0) break;
    std::istringstream fields(line);
    std::string root;
    int rank = 0;
    if (!(fields >> root)) continue;
    if (!(fields >> rank)) throw std::runtime_error("layer order: no rank in \"" + line + "\"");
    std::string folder;
    bool any = false;
    while (fields >> folder) {
      order.push_back({root, rank, folder});
      any = true;
    }
    if (!any) throw std::runtime_error("layer order: no folder in \"" + line + "\"");
  }
  if (!found || order.empty()) throw std::runtime_error("layer order: no ```layers block");
  return order;
}

std::vector<Violation> CheckIncludes(const fs::path& repo, const std::vector<Layer>& order) {
  std::vector<Violation> violations;
  const std::vector<std::string> roots = Roots(order);
  const std::string programRoot = ProgramRoot(roots);
  for (const std::string& root : roots) {
    if (!fs::is_directory(repo / root)) continue;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(repo / root)) {
      if (entry.is_regular_file() && IsSource(entry.path())) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      const std::string relative = fs::relative(file, repo / root).generic_string();
      // Build files and the like at the root, unless the root's own files
      // are a layer.
      if (relative.find('/') == std::string::npos && !HasOwnFilesLayer(order, root)) continue;
      const Layer* layer = FindLayer(order, root, relative);
      if (!layer) {
        violations.push_back(
            {fs::relative(file, repo).generic_string(), 0, "is in a folder missing from the layer order"});
        continue;
      }
      CheckFile(repo, file, layer, order, programRoot, violations);
    }
  }
  if (fs::is_directory(repo / kFixtureRoot)) {
    for (const auto& entry : fs::recursive_directory_iterator(repo / kFixtureRoot)) {
      if (entry.is_regular_file() && IsSource(entry.path())) {
        CheckFile(repo, entry.path(), nullptr, order, programRoot, violations);
      }
    }
  }
  return violations;
}

}  // namespace layers
