// How the program's units may use each other, checked on the sources themselves: no two units
// include each other (directly or around a longer circle), only the engine includes
// libtorrent, and the torrent layer stays free of widgets.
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
