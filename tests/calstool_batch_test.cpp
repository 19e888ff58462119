// SPDX-License-Identifier: MIT
// calstool_batch_test.cpp - calstool's batch at scale: many files at once with a failing one
// among them, folder trees with files that are no image, the report's lines, skipping outputs
// that exist after a finished and after an interrupted batch, and Ctrl-C in the middle.
//
// The outputs are PBM or CALS, which every calstool writes, and compared byte for byte with the
// same file converted alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "support/calstool_runs.h"
#include "support/test_support.h"

using namespace calstest::tool;
using calstest::Bitmap;

namespace {

namespace fs = std::filesystem;

// ---- a strict reader of the report's one-line JSON objects ----

// Skips one JSON value at text[*at]; false when it is none. Objects and arrays nest.
bool skipValue(const std::string& text, size_t* at);

bool skipString(const std::string& text, size_t* at) {
    if (*at >= text.size() || text[*at] != '"') return false;
    for (size_t i = *at + 1; i < text.size(); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20) return false;
        if (c == '\\') {
            if (++i >= text.size()) return false;
            if (text[i] == 'u') {
                if (i + 4 >= text.size()) return false;
                for (size_t k = 1; k <= 4; k++)
                    if (!std::isxdigit(static_cast<unsigned char>(text[i + k]))) return false;
                i += 4;
            } else if (std::string("\"\\/bfnrt").find(text[i]) == std::string::npos) {
                return false;
            }
        } else if (c == '"') {
            *at = i + 1;
            return true;
        }
    }
    return false;
}

bool skipNumber(const std::string& text, size_t* at) {
    size_t i = *at;
    if (i < text.size() && text[i] == '-') i++;
    size_t digits = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) i++;
    if (i == digits) return false;
    if (i < text.size() && text[i] == '.') {
        size_t fraction = ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) i++;
        if (i == fraction) return false;
    }
    *at = i;
    return true;
}

bool skipObject(const std::string& text, size_t* at) {
    size_t i = *at + 1;
    if (i < text.size() && text[i] == '}') {
        *at = i + 1;
        return true;
    }
    for (;;) {
        if (!skipString(text, &i) || i >= text.size() || text[i] != ':') return false;
        i++;
        if (!skipValue(text, &i) || i >= text.size()) return false;
        if (text[i] == '}') {
            *at = i + 1;
            return true;
        }
        if (text[i] != ',') return false;
        i++;
    }
}

bool skipValue(const std::string& text, size_t* at) {
    if (*at >= text.size()) return false;
    char c = text[*at];
    if (c == '"') return skipString(text, at);
    if (c == '{') return skipObject(text, at);
    for (const char* word : {"true", "false", "null"}) {
        if (text.compare(*at, std::strlen(word), word) == 0) {
            *at += std::strlen(word);
            return true;
        }
    }
    return skipNumber(text, at);
}

bool isJsonObject(const std::string& line) {
    size_t at = 0;
    return !line.empty() && line[0] == '{' && skipValue(line, &at) && at == line.size();
}

// The report's lines, each checked to be one whole JSON object; the summary apart.
struct Report {
    std::vector<std::string> files;  // a line per file, in the order written
    std::string summary;
    bool summaryLast = false;
};

Report readReport(const std::string& path) {
    Report report;
    std::vector<std::string> all = lines(slurp(path));
    for (size_t i = 0; i < all.size(); i++) {
        EXPECT_TRUE(isJsonObject(all[i])) << "line " << i + 1 << " of the report: " << all[i];
        if (jsonField(all[i], "summary") == "true") {
            report.summary = all[i];
            report.summaryLast = i + 1 == all.size();
        } else {
            report.files.push_back(all[i]);
        }
    }
    return report;
}

std::map<std::string, std::string> byInput(const Report& report) {
    std::map<std::string, std::string> lines;
    for (const std::string& line : report.files) {
        EXPECT_TRUE(lines.emplace(jsonField(line, "input"), line).second) << "two lines for " << line;
    }
    return lines;
}

std::vector<std::string> filesBelow(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::recursive_directory_iterator walk(u8path(folder), error), end; !error && walk != end; walk.increment(error))
        if (walk->is_regular_file()) names.push_back(utf8Name(walk->path().lexically_relative(u8path(folder))));
    std::sort(names.begin(), names.end());
    for (std::string& name : names) std::replace(name.begin(), name.end(), '\\', '/');
    return names;
}

// folder/name as calstool names a file below a folder: with the system's separators.
std::string inPlace(const std::string& folder, const std::string& name) {
    return utf8Name((u8path(folder) / u8path(name)).make_preferred());
}

class CalstoolBatchTest : public CalstoolTest {
protected:
    // count copies of one CALS Type 1 page named page-NNN.cal in folder, and the file of
    // extension that calstool makes of it alone, which every output of a batch must equal.
    std::vector<std::string> makePages(const std::string& folder, int count, const Bitmap& bitmap,
                                       const std::string& extension = "pbm") {
        fs::create_directories(u8path(folder));
        writePbm(dir.path("page.pbm"), bitmap);
        runOk({"convert", dir.path("page.pbm"), dir.path("page.cal")});
        runOk({"convert", dir.path("page.cal"), dir.path("expected." + extension)});
        expected = readBytes(dir.path("expected." + extension));
        std::vector<std::string> pages;
        for (int i = 0; i < count; i++) {
            char name[32];
            std::snprintf(name, sizeof name, "page-%03d.cal", i);
            pages.push_back(folder + "/" + name);
            fs::copy_file(u8path(dir.path("page.cal")), u8path(pages.back()));
        }
        return pages;
    }

    std::vector<uint8_t> expected;
};

TEST_F(CalstoolBatchTest, ManyAtOnceWithFailingFilesConvertsTheRestAndSaysEachFailureInInputOrder) {
    std::vector<std::string> inputs = makePages(dir.path("in"), 40, drawingBitmap(300, 200));
    calstest::writeFile(dir.path("in/broken-a.cal"), std::vector<uint8_t>(500, 'z'));
    calstest::writeFile(dir.path("in/broken-b.cal"), std::vector<uint8_t>(3000, 0));
    inputs.insert(inputs.begin() + 7, dir.path("in/broken-a.cal"));
    inputs.insert(inputs.begin() + 30, dir.path("in/broken-b.cal"));
    // Another file of the same name: its output is the first page's, which stays refused.
    fs::create_directories(u8path(dir.path("again")));
    fs::copy_file(u8path(inputs[0]), u8path(dir.path("again/page-000.cal")));
    inputs.push_back(dir.path("again/page-000.cal"));

    std::string stderrOfOneJob;
    for (const char* jobs : {"1", "8"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        std::string out = dir.path(std::string("out-") + jobs);
        std::string report = dir.path(std::string("report-") + jobs + ".jsonl");
        ToolRun result = run(withFiles({"convert", "--to", "pbm", "-o", out, "-j", jobs, "--report", report}, inputs));
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_NE(result.out.find("converted 40 of 43 files to PBM in " + out + "; 3 failed"), std::string::npos)
            << result.out;
        std::vector<std::string> said = lines(result.err);
        ASSERT_EQ(said.size(), 3u) << result.err;
        EXPECT_EQ(said[0].rfind("calstool: " + dir.path("in/broken-a.cal") + ": ", 0), 0u) << said[0];
        EXPECT_EQ(said[1].rfind("calstool: " + dir.path("in/broken-b.cal") + ": ", 0), 0u) << said[1];
        EXPECT_NE(said[2].find("an earlier file of the batch was written as " + out), std::string::npos) << said[2];
        // The same lines in the same order, whichever worker finished first (the folder's name aside).
        std::string err = result.err;
        for (size_t at; (at = err.find(out)) != std::string::npos;) err.replace(at, out.size(), "OUT");
        if (stderrOfOneJob.empty())
            stderrOfOneJob = err;
        else
            EXPECT_EQ(err, stderrOfOneJob) << "the messages differ from those of one file at a time";

        for (int i = 0; i < 40; i++) {
            char name[32];
            std::snprintf(name, sizeof name, "/page-%03d.pbm", i);
            ASSERT_EQ(readBytes(out + name), expected) << name;
        }
        EXPECT_EQ(filesBelow(out).size(), 40u);

        Report lines = readReport(report);
        EXPECT_TRUE(lines.summaryLast) << slurp(report);
        ASSERT_EQ(lines.files.size(), inputs.size());
        std::map<std::string, std::string> each = byInput(lines);
        EXPECT_EQ(jsonField(each[inputs.back()], "status"), "failed");
        const std::string& broken = each[dir.path("in/broken-a.cal")];
        EXPECT_EQ(jsonField(broken, "status"), "failed");
        EXPECT_EQ(jsonField(broken, "result"), "-1017");
        EXPECT_NE(jsonField(broken, "reason").find("not a CALS Type 1, CALS Type 2, CT4"), std::string::npos) << broken;
        EXPECT_EQ(jsonField(broken, "size"), "500");
        const std::string& page = each[inputs[0]];
        EXPECT_EQ(jsonField(page, "status"), "converted");
        EXPECT_EQ(jsonField(page, "result"), "1");
        EXPECT_EQ(jsonField(page, "inputFormat"), "cals1");
        EXPECT_EQ(jsonField(page, "output"), inPlace(out, "page-000.pbm"));
        EXPECT_NE(jsonField(page, "ms"), "(missing ms)");
        EXPECT_EQ(jsonField(lines.summary, "files"), "43");
        EXPECT_EQ(jsonField(lines.summary, "converted"), "40");
        EXPECT_EQ(jsonField(lines.summary, "failed"), "3");
        EXPECT_EQ(jsonField(lines.summary, "interrupted"), "false");
    }
}

TEST_F(CalstoolBatchTest, RecursiveKeepsTheTreeAndSkipsFilesThatAreNoImageByTheirContent) {
    std::string in = dir.path("in");
    makePages(in + "/sub/deeper", 2, drawingBitmap(120, 80));
    fs::copy_file(u8path(dir.path("page.cal")), u8path(in + "/top.cal"));
    // No image, whatever the names say; an image under a name that says nothing.
    calstest::writeFile(in + "/notes.txt", std::vector<uint8_t>(40, 'n'));
    calstest::writeFile(in + "/sub/fake.cal", std::vector<uint8_t>(4000, 'x'));
    calstest::writeFile(in + "/sub/deeper/empty.png", {});
    fs::copy_file(u8path(dir.path("page.cal")), u8path(in + "/sub/scan.dat"));
    fs::create_directories(u8path(in + "/sub/nothing"));
    // What a save killed midway leaves beside its name: not a file of the tree at all.
    fs::copy_file(u8path(dir.path("page.cal")), u8path(in + "/sub/.scan.pbm.Ab12Cd.tmp"));
    std::string out = in + "/converted";  // inside the tree: never walked
    std::string report = dir.path("report.jsonl");

    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round == 0 ? "first run" : "again, with the outputs inside the tree");
        ToolRun result = run({"convert", "-r", "--to", "pbm", "-o", out, "--report", report, in});
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_NE(result.out.find("converted 4 of 7 files to PBM in " + out + "; 3 skipped (no image)"),
                  std::string::npos)
            << result.out;
        std::vector<std::string> made = filesBelow(out);
        EXPECT_EQ(made, (std::vector<std::string>{"sub/deeper/page-000.pbm", "sub/deeper/page-001.pbm", "sub/scan.pbm",
                                                  "top.pbm"}));
        for (const std::string& name : made) EXPECT_EQ(readBytes(out + "/" + name), expected) << name;
        Report lines = readReport(report);
        std::map<std::string, std::string> each = byInput(lines);
        ASSERT_EQ(each.size(), 7u) << slurp(report);
        for (const char* name : {"notes.txt", "sub/fake.cal", "sub/deeper/empty.png"}) {
            const std::string& line = each[inPlace(in, name)];
            EXPECT_EQ(jsonField(line, "status"), "not an image") << line;
            EXPECT_EQ(jsonField(line, "result"), "1") << line;
        }
        EXPECT_EQ(jsonField(lines.summary, "notImages"), "3");
    }

    // Without -r a folder is refused, and the files given beside it are converted.
    ToolRun flat = run({"convert", "--to", "pbm", "-o", dir.path("flat"), in, in + "/top.cal"});
    EXPECT_EQ(flat.status, 1);
    EXPECT_NE(flat.err.find(in + ": cannot open the file: it is a folder; -r converts the files in it"),
              std::string::npos)
        << flat.err;
    EXPECT_TRUE(calstest::fileExists(dir.path("flat/top.pbm")));
}

TEST_F(CalstoolBatchTest, SkipExistingConvertsNothingTheSecondTime) {
    std::vector<std::string> inputs = makePages(dir.path("in"), 12, drawingBitmap(200, 120));
    std::string out = dir.path("out");
    runOk(withFiles({"convert", "--to", "pbm", "-o", out, "-j", "3"}, inputs));
    // An output changed since: kept as it is, since existing means complete.
    calstest::writeFile(out + "/page-004.pbm", {'k', 'e', 'p', 't'});
    std::string report = dir.path("again.jsonl");
    ToolRun again = runOk(withFiles({"convert", "--to", "pbm", "-o", out, "--skip-existing", "--report", report}, inputs));
    EXPECT_NE(again.out.find("converted 0 of 12 files to PBM in " + out + "; 12 skipped (the output exists)"),
              std::string::npos)
        << again.out;
    EXPECT_EQ(slurp(out + "/page-004.pbm"), "kept");
    Report lines = readReport(report);
    ASSERT_EQ(lines.files.size(), 12u);
    for (const std::string& line : lines.files) EXPECT_EQ(jsonField(line, "status"), "exists") << line;
    EXPECT_EQ(jsonField(lines.summary, "skippedExisting"), "12");
}

// With --page all a file of several pages writes NAME-N.EXT for each page: those are what
// --skip-existing and -n look at, not NAME.EXT.
TEST_F(CalstoolBatchTest, PageAllLooksAtTheFilesOfEachPage) {
    if (!builtIn("tiff")) GTEST_SKIP() << "calstool is built without TIFF";
    makePages(dir.path("in"), 1, drawingBitmap(64, 48));
    std::string book = dir.path("two.tif");
    runOk({"convert", dir.path("in/page-000.cal"), dir.path("in/page-000.cal"), book});
    struct Case {
        const char* option;
        std::vector<std::string> there;  // files in the output folder before, each "kept"
        const char* said;                // in the summary
        const char* kept;                // the files that still hold "kept"
    };
    const Case cases[] = {
        {"--skip-existing", {}, "converted 1 of 1", ""},
        {"--skip-existing", {"two-1.pbm", "two-2.pbm"}, "1 skipped (the output exists)", "two-1.pbm two-2.pbm"},
        {"--skip-existing", {"two.pbm"}, "converted 1 of 1", "two.pbm"},
        {"--skip-existing", {"two-1.pbm"}, "converted 1 of 1", ""},
        {"-n", {"two.pbm"}, "converted 1 of 1", "two.pbm"},
        {"-n", {"two-2.pbm"}, "1 failed", "two-2.pbm"},
    };
    std::string out = dir.path("out");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " with " + std::to_string(c.there.size()) + " files there");
        fs::remove_all(u8path(out));
        fs::create_directories(u8path(out));
        for (const std::string& name : c.there) calstest::writeFile(out + "/" + name, {'k', 'e', 'p', 't'});
        ToolRun result = run({"convert", "--to", "pbm", "-o", out, "--page", "all", c.option, book});
        EXPECT_NE(result.out.find(c.said), std::string::npos) << result.out << result.err;
        std::string kept;
        for (const char* name : {"two-1.pbm", "two-2.pbm", "two.pbm"})
            if (calstest::fileExists(out + "/" + name) && slurp(out + "/" + name) == "kept")
                kept += (kept.empty() ? "" : " ") + std::string(name);
        EXPECT_EQ(kept, c.kept);
        // Every page's file is there, whole, unless -n left the file alone.
        bool refused = std::string(c.said) == "1 failed";
        for (const char* name : {"two-1.pbm", "two-2.pbm"})
            EXPECT_EQ(calstest::fileExists(out + "/" + name), !refused || c.kept == std::string(name)) << name;
    }
}

#if !defined(_WIN32)

// The tag of this machine in a new file's name: eight hex digits of FNV-1a over its name.
std::string machineTag() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
    uint32_t hash = 2166136261u;
    for (const char* c = name; *c; c++) hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
    char text[16];
    std::snprintf(text, sizeof text, "%08x", hash);
    return text;
}

// The id of a process that has ended and been waited for: no process runs under it.
pid_t goneProcessId() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

// A killed batch leaves new files beside its outputs; --skip-existing removes those of its own
// outputs whose writer ran here and has gone, and nothing else.
TEST_F(CalstoolBatchTest, SkipExistingRemovesTheNewFilesOfKilledSavesOnly) {
    std::vector<std::string> inputs = makePages(dir.path("in"), 3, drawingBitmap(64, 48));
    std::string out = dir.path("out");
    runOk(withFiles({"convert", "--to", "pbm", "-o", out}, inputs));
    fs::remove(u8path(out + "/page-002.pbm"));
    std::string gone = std::to_string(goneProcessId());
    std::string live = std::to_string(getpid());
    std::string here = machineTag();
    std::string elsewhere = here == "00000000" ? "00000001" : "00000000";
    struct Case {
        const char* what;
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {"a gone writer of an output that exists", ".page-000.pbm." + gone + "@" + here + ".Ab12Cd.tmp", true},
        {"a gone writer of an output still to make", ".page-002.pbm." + gone + "@" + here + ".Xy34Zw.tmp", true},
        {"a writer still running", ".page-000.pbm." + live + "@" + here + ".Ab12Cd.tmp", false},
        {"a writer on another machine", ".page-001.pbm." + gone + "@" + elsewhere + ".Ab12Cd.tmp", false},
        {"no writer in the name", ".page-001.pbm.Ab12Cd.tmp", false},
        {"a writer of no output of the batch", ".other.pbm." + gone + "@" + here + ".Ab12Cd.tmp", false},
        {"a process id with a leading zero", ".page-001.pbm.0" + gone + "@" + here + ".Ab12Cd.tmp", false},
        {"not six characters drawn", ".page-001.pbm." + gone + "@" + here + ".Ab12.tmp", false},
        {"more than the writer", ".page-001.pbm.x" + gone + "@" + here + ".Ab12Cd.tmp", false},
    };
    for (const Case& c : cases) calstest::writeFile(out + "/" + c.name, {'x'});
    // A symlink of that form: not a file a save made.
    std::string link = ".page-001.pbm." + gone + "@" + here + ".Qw12Er.tmp";
    fs::create_symlink(u8path(inputs[0]), u8path(out + "/" + link));

    std::string report = dir.path("again.jsonl");
    ToolRun again = runOk(withFiles({"convert", "--to", "pbm", "-o", out, "--skip-existing", "--report", report}, inputs));
    EXPECT_NE(again.out.find("2 skipped (the output exists), 2 new files of killed saves removed"), std::string::npos)
        << again.out;
    for (const Case& c : cases)
        EXPECT_EQ(calstest::fileExists(out + "/" + c.name), !c.removed) << c.what << ": " << c.name;
    EXPECT_TRUE(fs::is_symlink(u8path(out + "/" + link)));
    EXPECT_EQ(jsonField(readReport(report).summary, "abandonedRemoved"), "2");
}

// An archive from another system may have names in another character set: the report stays
// valid JSON and gives the bytes beside the name.
TEST_F(CalstoolBatchTest, ReportGivesTheBytesOfNamesThatAreNotUtf8) {
    makePages(dir.path("in"), 1, drawingBitmap(64, 48));
    std::string latin1 = dir.path("in/caf\xE9.cal");
    fs::rename(dir.path("in/page-000.cal"), latin1);
    std::string report = dir.path("report.jsonl");
    runOk({"convert", "-r", "--to", "pbm", "-o", dir.path("out"), "--report", report, dir.path("in")});
    Report lines = readReport(report);
    ASSERT_EQ(lines.files.size(), 1u);
    // The JSON text itself: U+FFFD in the name, the byte written out in the bytes.
    const std::string& line = lines.files[0];
    EXPECT_NE(line.find("\"input\":\"" + dir.path("in/caf\\ufffd.cal") + "\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"inputBytes\":\"" + dir.path("in/caf\\\\xE9.cal") + "\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"outputBytes\":\"" + dir.path("out/caf\\\\xE9.pbm") + "\""), std::string::npos) << line;
    EXPECT_EQ(readBytes(dir.path("out/caf\xE9.pbm")), expected);
}

// calstool started in the background, its output and errors into files.
pid_t startTool(const std::vector<std::string>& arguments, const std::string& outPath, const std::string& errPath) {
    std::vector<std::string> argv{toolPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_t child = fork();
    if (child == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> pointers;
        for (std::string& argument : argv) pointers.push_back(argument.data());
        pointers.push_back(nullptr);
        execv(pointers[0], pointers.data());
        _exit(127);
    }
    return child;
}

// Ctrl-C after the first few files: the batch takes no more, finishes those in flight, writes
// the summary and says it was interrupted; every output at its name is whole, and nothing else
// is left in the folder. A second run with --skip-existing does the rest.
TEST_F(CalstoolBatchTest, InterruptedBatchKeepsOnlyWholeOutputsAndResumesWithSkipExisting) {
    // Enough pages, with bands of noise that take the coder a while, that the batch is still
    // running when the signal comes.
    Bitmap page = drawingBitmap(1700, 2200);
    Bitmap noise(1700, 2200);
    calstest::fill(noise, calstest::Pattern::Noise, 3);
    for (int32_t y = 0; y < 2200; y += 40)
        for (int32_t x = 0; x < 1700; x++)
            for (int32_t band = y; band < y + 10; band++) page.set(x, band, noise.get(x, band));
    std::vector<std::string> inputs = makePages(dir.path("in"), 150, page, "ct2");
    std::string out = dir.path("out");
    std::string report = dir.path("report.jsonl");
    pid_t child = startTool(withFiles({"convert", "--to", "cals2", "-o", out, "-j", "2", "--report", report}, inputs),
                            dir.path("run.out"), dir.path("run.err"));
    ASSERT_GT(child, 0);
    // No time limit here: the batch is watched until it has finished a few files.
    while (lines(slurp(report)).size() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 130) << slurp(dir.path("run.out")) << slurp(dir.path("run.err"));

    Report first = readReport(report);
    ASSERT_TRUE(first.summaryLast) << slurp(report);
    EXPECT_EQ(jsonField(first.summary, "interrupted"), "true");
    EXPECT_EQ(jsonField(first.summary, "signal"), "2");
    size_t converted = first.files.size();
    ASSERT_LT(converted, inputs.size()) << "the batch ended before the signal came";
    EXPECT_EQ(jsonField(first.summary, "notStarted"), std::to_string(inputs.size() - converted));
    std::set<std::string> written;
    for (const std::string& line : first.files) {
        EXPECT_EQ(jsonField(line, "status"), "converted") << line;
        written.insert(fs::path(jsonField(line, "output")).filename().string());
    }
    std::vector<std::string> present = filesBelow(out);
    EXPECT_EQ(std::set<std::string>(present.begin(), present.end()), written);
    for (const std::string& name : present) EXPECT_EQ(readBytes(out + "/" + name), expected) << name;
    EXPECT_NE(slurp(dir.path("run.out")).find("not started (interrupted)"), std::string::npos);

    std::string resumed = dir.path("resumed.jsonl");
    runOk(withFiles({"convert", "--to", "cals2", "-o", out, "-j", "4", "--skip-existing", "--report", resumed}, inputs));
    Report second = readReport(resumed);
    EXPECT_EQ(jsonField(second.summary, "skippedExisting"), std::to_string(converted));
    EXPECT_EQ(jsonField(second.summary, "converted"), std::to_string(inputs.size() - converted));
    EXPECT_EQ(filesBelow(out).size(), inputs.size());
    for (const std::string& name : filesBelow(out)) ASSERT_EQ(readBytes(out + "/" + name), expected) << name;
}

#endif

}  // namespace
