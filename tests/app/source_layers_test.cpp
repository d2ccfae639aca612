// How the program's units may use each other, checked on the sources themselves: every include
// keeps to the layer order of docs/ARCHITECTURE.md (a folder of src/ uses only itself and the
// folders listed before it in the Layers table), no two units include each other (directly or
// around a longer circle), only the engine includes libtorrent, and the torrent layer stays
// free of widgets.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// A unit is a header with its sources: "ui/fm_UMain" holds fm_UMain.h, fm_UMain.cpp and the
// fm_UMain_*.cpp files its code is split over.
std::string UnitOf(const std::string& aPath) {
  std::string unit = aPath.substr(0, aPath.rfind('.'));
  const auto split = unit.find("fm_UMain_");
  if (split != std::string::npos) unit = unit.substr(0, split) + "fm_UMain";
  return unit;
}

struct TSources {
  // unit -> the includes "..." of its files, as written
  std::map<std::string, std::set<std::string>> includes;
  // file (relative to src/) -> the includes <...> and "..." as written
  std::map<std::string, std::vector<std::string>> files;
};

const TSources& Sources() {
  static const TSources sources = [] {
    TSources s;
    const fs::path root = fs::path(MT_SOURCE_DIR) / "src";
    const std::regex include(R"re(^\s*#\s*include\s*[<"]([^">]+)[">])re");
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      const std::string rel = fs::relative(entry.path(), root).generic_string();
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        s.files[rel].push_back(m[1]);
        const bool quoted = line.find('"') != std::string::npos;
        const std::string target = UnitOf(m[1]);
        if (quoted && target != UnitOf(rel) && fs::exists(root / m[1].str()))
          s.includes[UnitOf(rel)].insert(target);
      }
    }
    return s;
  }();
  return sources;
}

// Every circle of units, each as the units along it.
std::vector<std::vector<std::string>> Circles(const std::map<std::string, std::set<std::string>>& aGraph) {
  // Tarjan's strongly connected components: a component of more than one unit is a circle.
  std::map<std::string, int> index, low;
  std::vector<std::string> stack;
  std::set<std::string> onStack;
  std::vector<std::vector<std::string>> circles;
  int next = 0;
  std::function<void(const std::string&)> visit = [&](const std::string& v) {
    index[v] = low[v] = next++;
    stack.push_back(v);
    onStack.insert(v);
    const auto it = aGraph.find(v);
    if (it != aGraph.end())
      for (const std::string& w : it->second) {
        if (!index.count(w)) {
          visit(w);
          low[v] = std::min(low[v], low[w]);
        } else if (onStack.count(w)) {
          low[v] = std::min(low[v], index[w]);
        }
      }
    if (low[v] != index[v]) return;
    std::vector<std::string> component;
    std::string w;
    do {
      w = stack.back();
      stack.pop_back();
      onStack.erase(w);
      component.push_back(w);
    } while (w != v);
    if (component.size() > 1) circles.push_back(component);
  };
  for (const auto& [unit, _] : aGraph)
    if (!index.count(unit)) visit(unit);
  return circles;
}

// The layers in the order of the Layers table of the architecture document: the folder of each
// row "| `src/<folder>/` | ...", from the "## Layers" heading to the next heading.
std::vector<std::string> LayerOrder(const std::string& aDocument) {
  std::vector<std::string> order;
  std::istringstream in(aDocument);
  const std::regex row(R"re(^\|\s*`src/([a-z_]+)/`\s*\|)re");
  std::string line;
  bool inLayers = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) {
      if (inLayers) break;
      inLayers = line == "## Layers";
      continue;
    }
    std::smatch m;
    if (inLayers && std::regex_search(line, m, row)) order.push_back(m[1]);
  }
  return order;
}

std::string ReadText(const fs::path& aPath) {
  std::ifstream in(aPath);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every include under aSourceRoot (a src/ folder) that breaks aOrder, as "file: include (why)":
// a file of a folder that is no layer, or an include "<layer>/..." of a file that exists there
// and whose layer comes after the including file's own. An include without a folder ("rimeflow.h"
// beside the file) and a system or generated header stay in their place.
std::vector<std::string> LayerBreaches(const fs::path& aSourceRoot, const std::vector<std::string>& aOrder) {
  std::map<std::string, std::size_t> rank;
  for (std::size_t i = 0; i < aOrder.size(); ++i) rank[aOrder[i]] = i;
  const std::regex include(R"re(^\s*#\s*include\s*"([a-z_]+)/([^"]+)")re");
  std::vector<std::string> breaches;
  for (const auto& entry : fs::recursive_directory_iterator(aSourceRoot)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    const std::string rel = fs::relative(entry.path(), aSourceRoot).generic_string();
    const std::string own = rel.substr(0, rel.find('/'));
    const auto ownRank = rank.find(own);
    if (ownRank == rank.end()) {
      breaches.push_back(rel + ": its folder is no layer of the table");
      continue;
    }
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      const auto target = rank.find(m[1]);
      if (target == rank.end() || !fs::exists(aSourceRoot / (m[1].str() + "/" + m[2].str()))) continue;
      if (target->second > ownRank->second)
        breaches.push_back(rel + ": " + m[1].str() + "/" + m[2].str() + " (" + own + " may not use " +
                           m[1].str() + ", listed after it)");
    }
  }
  std::sort(breaches.begin(), breaches.end());
  return breaches;
}

// A small source tree in a folder of its own, removed again at the end.
class TSourceTree {
 public:
  explicit TSourceTree(const std::string& aName)
      : fRoot(fs::temp_directory_path() /
              (aName + "-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()))) {
    fs::remove_all(fRoot);
  }
  ~TSourceTree() { fs::remove_all(fRoot); }
  void Write(const std::string& aFile, const std::string& aText) {
    fs::create_directories((fRoot / aFile).parent_path());
    std::ofstream(fRoot / aFile) << aText;
  }
  const fs::path& Root() const { return fRoot; }

 private:
  fs::path fRoot;
};

std::string Joined(const std::vector<std::string>& aUnits) {
  std::ostringstream out;
  for (const std::string& u : aUnits) out << u << ' ';
  return out.str();
}

}  // namespace

TEST(SourceLayers, TheCircleFinderFindsACircleOfThreeAndLeavesAChainAlone) {
  EXPECT_EQ(Circles({{"a", {"b"}}, {"b", {"c"}}, {"c", {"a"}}, {"d", {"a"}}}).size(), 1u);
  EXPECT_TRUE(Circles({{"a", {"b"}}, {"b", {"c"}}, {"d", {"a", "c"}}}).empty());
}

const std::string& ArchitectureDocument() {
  static const std::string text = ReadText(fs::path(MT_SOURCE_DIR) / "docs" / "ARCHITECTURE.md");
  return text;
}

TEST(SourceLayers, TheLayerTableOfTheArchitectureDocumentIsRead) {
  const std::vector<std::string> expected{"engine",     "platform", "common", "torrent",
                                          "components", "ui",       "app"};
  EXPECT_EQ(LayerOrder(ArchitectureDocument()), expected);
}

TEST(SourceLayers, EveryIncludeKeepsToTheLayerOrderOfTheArchitectureDocument) {
  const std::vector<std::string> order = LayerOrder(ArchitectureDocument());
  ASSERT_FALSE(order.empty());
  for (const std::string& breach : LayerBreaches(fs::path(MT_SOURCE_DIR) / "src", order))
    ADD_FAILURE() << breach;
}

// The check itself, on a small tree: a torrent-layer file that includes a window header runs
// up a layer without closing a circle (the window header includes nothing back), and fails;
// the same tree with the include going down the order passes.
TEST(SourceLayers, TheLayerCheckFailsOnAnUpwardIncludeThatClosesNoCircle) {
  const std::vector<std::string> order = LayerOrder(ArchitectureDocument());
  struct TCase {
    const char* name;
    const char* torrentFile;  // src/torrent/UList.h
    std::vector<std::string> breaches;
  };
  const std::vector<TCase> cases{
      {"an include down the order", "#pragma once\n#include \"common/u_Utils.h\"\n", {}},
      {"an include of a missing header", "#include \"ui/Gone.h\"\n", {}},
      {"an include up to the windows",
       "#pragma once\n#include \"ui/UPanel.h\"\n",
       {"torrent/UList.h: ui/UPanel.h (torrent may not use ui, listed after it)"}},
      {"an include up to the program, spaced",
       "  #  include \"app/Main.h\"\n",
       {"torrent/UList.h: app/Main.h (torrent may not use app, listed after it)"}},
  };
  for (const TCase& c : cases) {
    TSourceTree tree("mt-layers");
    tree.Write("common/u_Utils.h", "#pragma once\n");
    tree.Write("ui/UPanel.h", "#pragma once\n#include \"common/u_Utils.h\"\n");
    tree.Write("app/Main.h", "#pragma once\n#include \"ui/UPanel.h\"\n");
    tree.Write("torrent/UList.h", c.torrentFile);
    EXPECT_EQ(LayerBreaches(tree.Root(), order), c.breaches) << c.name;
  }
  // A folder the table does not name is no layer at all.
  TSourceTree stray("mt-layers-stray");
  stray.Write("extra/Thing.h", "#pragma once\n");
  EXPECT_EQ(LayerBreaches(stray.Root(), order),
            std::vector<std::string>{"extra/Thing.h: its folder is no layer of the table"});
}

TEST(SourceLayers, NoTwoUnitsIncludeEachOther) {
  ASSERT_GT(Sources().includes.size(), 50u) << "the sources were not found under " << MT_SOURCE_DIR;
  for (const auto& circle : Circles(Sources().includes))
    ADD_FAILURE() << "units in a circle: " << Joined(circle);
}

TEST(SourceLayers, OnlyTheEngineIncludesLibtorrentAndTheTorrentLayerHasNoWidgets) {
  for (const auto& [file, includes] : Sources().files) {
    const std::string layer = file.substr(0, file.find('/'));
    for (const std::string& inc : includes) {
      const bool widgets = inc.rfind("QtWidgets", 0) == 0 || inc.rfind("ui/", 0) == 0 ||
                           inc.rfind("components/", 0) == 0 || inc == "QWidget";
      if (inc.rfind("libtorrent/", 0) == 0) {
        EXPECT_EQ(layer, "engine") << file << " includes " << inc;
      }
      if (layer == "engine") {
        EXPECT_NE(inc[0], 'Q') << file << " includes " << inc;
      }
      if (layer == "torrent") {
        EXPECT_FALSE(widgets) << file << " includes " << inc;
      }
    }
  }
}
