// Keeps the folders of src/ an acyclic graph: reads every source file, collects the
// includes that cross from one folder to another, and fails on a cycle or on a Qt Widgets
// header outside the GUI folders. The sub-folders of platform/ and ui/ form an acyclic
// graph of their own, checked the same way. On success it prints the order, lowest layer
// first.
//
//   architecture_layers SRC_DIR QT_WIDGETS_INCLUDE_DIR
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Edge {
    std::string from, to, where;  // where: the first file and line that makes the edge
};

const std::set<std::string> guiFolders = {"ui", "app"};
// Folders whose sub-folders are layers of their own.
const std::set<std::string> splitFolders = {"platform", "ui"};

using Graph = std::map<std::string, std::set<std::string>>;
using FirstUse = std::map<std::pair<std::string, std::string>, std::string>;

bool isSource(const fs::path& p) {
    const auto ext = p.extension().string();
    return ext == ".h" || ext == ".cpp";
}

// The first folder below src/ that holds the file.
std::string folderOf(const fs::path& src, const fs::path& file) {
    return fs::relative(file, src).begin()->string();
}

// The sub-folder of a split folder that holds the file ("ui/main"); the split folder
// itself for a file directly in it.
std::string subFolderOf(const fs::path& src, const fs::path& file) {
    const fs::path rel = fs::relative(file, src);
    auto it = rel.begin();
    const std::string top = (it++)->string();
    if (std::distance(it, rel.end()) < 2) return top;
    return top + "/" + it->string();
}

bool widgetsHeader(const fs::path& widgetsDir, const std::string& name) {
    if (name.rfind("QtWidgets/", 0) == 0 || name == "QtWidgets") return true;
    return name.size() > 1 && name[0] == 'Q' && fs::exists(widgetsDir / name);
}

// Folders whose includes form a cycle, as a path a -> b -> ... -> a; empty when none.
std::vector<std::string> findCycle(const Graph& graph) {
    std::map<std::string, int> state;  // 0 new, 1 on the path, 2 done
    std::vector<std::string> path;
    std::vector<std::string> cycle;
    std::function<bool(const std::string&)> visit = [&](const std::string& n) {
        state[n] = 1;
        path.push_back(n);
        auto it = graph.find(n);
        if (it != graph.end()) {
            for (const auto& m : it->second) {
                if (state[m] == 1) {
                    auto start = std::find(path.begin(), path.end(), m);
                    cycle.assign(start, path.end());
                    cycle.push_back(m);
                    return true;
                }
                if (state[m] == 0 && visit(m)) return true;
            }
        }
        path.pop_back();
        state[n] = 2;
        return false;
    };
    for (const auto& [n, _] : graph)
        if (state[n] == 0 && visit(n)) return cycle;
    return {};
}

// Layers: each folder sits one above the highest folder it includes.
std::map<int, std::vector<std::string>> layers(const Graph& graph) {
    std::map<std::string, int> level;
    std::function<int(const std::string&)> depth = [&](const std::string& n) -> int {
        auto found = level.find(n);
        if (found != level.end()) return found->second;
        int d = 0;
        auto it = graph.find(n);
        if (it != graph.end())
            for (const auto& m : it->second) d = std::max(d, depth(m) + 1);
        return level[n] = d;
    };
    std::map<int, std::vector<std::string>> out;
    for (const auto& [n, _] : graph) out[depth(n)].push_back(n);
    return out;
}

// Reports every cycle edge by edge (cutting one edge may reveal the next); false when any.
bool reportCycles(const Graph& graph, FirstUse& firstUse) {
    bool ok = true;
    auto remaining = graph;
    for (std::vector<std::string> cycle; !(cycle = findCycle(remaining)).empty();) {
        ok = false;
        std::cerr << "Include cycle:";
        for (size_t i = 0; i + 1 < cycle.size(); ++i)
            std::cerr << "\n  " << cycle[i] << " -> " << cycle[i + 1] << "  (" << firstUse[{cycle[i], cycle[i + 1]}]
                      << ")";
        std::cerr << "\n";
        remaining[cycle[cycle.size() - 2]].erase(cycle.back());
    }
    return ok;
}

void printLayers(const Graph& graph) {
    for (const auto& [level, names] : layers(graph)) {
        std::cout << "  " << level << ":";
        for (const auto& n : names) {
            std::cout << " " << n;
            const auto& deps = graph.at(n);
            if (!deps.empty()) {
                std::cout << " (";
                bool first = true;
                for (const auto& d : deps) std::cout << (first ? "" : " ") << d, first = false;
                std::cout << ")";
            }
        }
        std::cout << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: architecture_layers SRC_DIR QT_WIDGETS_INCLUDE_DIR\n";
        return 2;
    }
    const fs::path src = argv[1];
    const fs::path widgetsDir = argv[2];
    if (!fs::is_directory(src) || !fs::is_directory(widgetsDir)) {
        std::cerr << "architecture_layers: not a folder: " << (fs::is_directory(src) ? widgetsDir : src) << "\n";
        return 2;
    }

    std::set<std::string> folders;
    for (const auto& e : fs::directory_iterator(src))
        if (e.is_directory()) folders.insert(e.path().filename().string());

    const std::regex quoted(R"(^\s*#\s*include\s*"([A-Za-z_0-9]+)/[^"]+")");
    const std::regex quotedSub(R"(^\s*#\s*include\s*"([A-Za-z_0-9]+)/([A-Za-z_0-9]+)/[^"]+")");
    const std::regex angled(R"(^\s*#\s*include\s*<([^>]+)>)");
    Graph graph;
    FirstUse firstUse;
    std::map<std::string, Graph> subGraphs;  // by split folder
    std::vector<std::string> widgetUses;

    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(src))
        if (e.is_regular_file() && isSource(e.path())) files.push_back(e.path());
    std::sort(files.begin(), files.end());

    for (const auto& file : files) {
        const std::string from = folderOf(src, file);
        const std::string fromSub = subFolderOf(src, file);
        graph[from];
        if (splitFolders.count(from)) subGraphs[from][fromSub];
        std::ifstream in(file);
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            std::smatch m;
            const std::string where = fs::relative(file, src).string() + ":" + std::to_string(number);
            if (std::regex_search(line, m, quoted)) {
                const std::string to = m[1];
                if (to != from && folders.count(to)) {
                    graph[from].insert(to);
                    firstUse.emplace(std::make_pair(from, to), where);
                }
                std::smatch sub;
                if (to == from && splitFolders.count(from) && std::regex_search(line, sub, quotedSub) &&
                    fs::is_directory(src / to / std::string(sub[2]))) {
                    const std::string toSub = to + "/" + std::string(sub[2]);
                    if (toSub != fromSub) {
                        subGraphs[from][fromSub].insert(toSub);
                        firstUse.emplace(std::make_pair(fromSub, toSub), where);
                    }
                }
            } else if (std::regex_search(line, m, angled)) {
                if (!guiFolders.count(from) && widgetsHeader(widgetsDir, m[1]))
                    widgetUses.push_back(where + " includes <" + std::string(m[1]) + ">");
            }
        }
    }

    bool ok = true;
    for (const auto& use : widgetUses) {
        std::cerr << "Qt Widgets outside src/ui and src/app: " << use << "\n";
        ok = false;
    }
    ok = reportCycles(graph, firstUse) && ok;
    for (const auto& [_, sub] : subGraphs) ok = reportCycles(sub, firstUse) && ok;
    if (!ok) return 1;

    std::cout << "Folders of src/ by layer (each includes only folders of lower layers):\n";
    printLayers(graph);
    for (const auto& [split, sub] : subGraphs) {
        std::cout << "Sub-folders of src/" << split << " by layer:\n";
        printLayers(sub);
    }
    return 0;
}
