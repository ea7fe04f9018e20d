// Keeps the folders of src/ an acyclic graph: reads every source file, collects the
// includes that cross from one folder to another, and fails on a cycle or on a Qt Widgets
// header outside the GUI folders. On success it prints the order, lowest layer first.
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

bool isSource(const fs::path& p) {
    const auto ext = p.extension().string();
    return ext == ".h" || ext == ".cpp";
}

// The first folder below src/ that holds the file.
std::string folderOf(const fs::path& src, const fs::path& file) {
    return fs::relative(file, src).begin()->string();
}

bool widgetsHeader(const fs::path& widgetsDir, const std::string& name) {
    if (name.rfind("QtWidgets/", 0) == 0 || name == "QtWidgets") return true;
    return name.size() > 1 && name[0] == 'Q' && fs::exists(widgetsDir / name);
}

// Folders whose includes form a cycle, as a path a -> b -> ... -> a; empty when none.
std::vector<std::string> findCycle(const std::map<std::string, std::set<std::string>>& graph) {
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
std::map<int, std::vector<std::string>> layers(const std::map<std::string, std::set<std::string>>& graph) {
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
    const std::regex angled(R"(^\s*#\s*include\s*<([^>]+)>)");
    std::map<std::string, std::set<std::string>> graph;
    std::map<std::pair<std::string, std::string>, std::string> firstUse;
    std::vector<std::string> widgetUses;

    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(src))
        if (e.is_regular_file() && isSource(e.path())) files.push_back(e.path());
    std::sort(files.begin(), files.end());

    for (const auto& file : files) {
        const std::string from = folderOf(src, file);
        graph[from];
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
    // Report every cycle edge by edge; cutting one edge may reveal the next.
    auto remaining = graph;
    for (std::vector<std::string> cycle; !(cycle = findCycle(remaining)).empty();) {
        ok = false;
        std::cerr << "Include cycle:";
        for (size_t i = 0; i + 1 < cycle.size(); ++i)
            std::cerr << "\n  " << cycle[i] << " -> " << cycle[i + 1] << "  ("
                      << firstUse[{cycle[i], cycle[i + 1]}] << ")";
        std::cerr << "\n";
        remaining[cycle[cycle.size() - 2]].erase(cycle.back());
    }
    if (!ok) return 1;

    std::cout << "Folders of src/ by layer (each includes only folders of lower layers):\n";
    for (const auto& [level, names] : layers(graph)) {
        std::cout << "  " << level << ":";
        for (const auto& n : names) {
            std::cout << " " << n;
            const auto& deps = graph[n];
            if (!deps.empty()) {
                std::cout << " (";
                bool first = true;
                for (const auto& d : deps) std::cout << (first ? "" : " ") << d, first = false;
                std::cout << ")";
            }
        }
        std::cout << "\n";
    }
    return 0;
}
