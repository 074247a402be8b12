// The trace of a start's decisions (QIR_GLOBAL_TRACE): "1" writes it to stderr, a path
// appends it to that file; each line carries the process id and the milliseconds since
// the process was created. Cold, warm, pruning, repairing and failing starts each name
// their decisions; a target that cannot be used changes nothing.
#include "tests/cache/cache_support.h"
#include "tests/harness/wide.h"
#include "tests/launch/launch_support.h"
#include "tests/prune/prune_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <regex>

namespace {

const std::string tag = "6a6f65";  // joe

struct traced_run {
  run_result result;
  unsigned long pid = 0;            // the launcher's
  std::vector<std::string> lines;   // the trace's texts, in order, each without its head
  std::string rest;                 // stderr without the trace's lines
  std::string malformed;            // lines that began as a trace line but lack its form
  std::vector<unsigned long> pids;  // each line's process id
};

// Splits the launcher's text into trace lines "[qir PID +MS ms] TEXT\r\n" and the rest,
// in the tests' code page (the launcher writes UTF-8).
void split_trace(const std::string& utf8, traced_run* t) {
  const std::string text = code_page_of(utf8);
  static const std::regex head(R"(\[qir (\d+) \+\d+\.\d ms\] (.*)\r)");
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    std::smatch m;
    if (std::regex_match(line, m, head)) {
      t->pids.push_back(std::stoul(m[1].str()));
      t->lines.push_back(m[2].str());
    } else if (line.rfind("[qir", 0) == 0) {
      t->malformed += line + "\n";
    } else {
      t->rest += line + (end == std::string::npos ? "" : "\n");
    }
  }
}

traced_run run_traced(const std::string& program, const launch_case& c) {
  traced_run t;
  run_options options = c.options();
  options.while_running = [&](unsigned long pid, void*) { t.pid = pid; };
  t.result = run(program, {}, options);
  split_trace(t.result.err, &t);
  return t;
}

// Each of wanted appears in lines, in this order, as the beginning of a line.
std::string missing_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
  size_t next = 0;
  for (const std::string& w : wanted) {
    while (next < lines.size() && lines[next].rfind(w, 0) != 0) next++;
    if (next == lines.size()) {
      std::string all;
      for (const std::string& l : lines) all += "  " + l + "\n";
      return "no line beginning with \"" + w + "\" (in this order) among:\n" + all;
    }
    next++;
  }
  return "";
}

bool has_line(const std::vector<std::string>& lines, const std::string& start) {
  for (const std::string& l : lines)
    if (l.rfind(start, 0) == 0) return true;
  return false;
}

std::string the_cache(const std::string& base) {
  for (const std::string& name : list_dir(base))
    if (name.rfind("cache-", 0) == 0) return join(base, name);
  return "";
}

// The cold start: the root taken, the base and cache made and checked, where the cache
// name came from, each file written with its size, the settling, the start and its
// status, the cleanup; the warm start after it finds each file present.
TEST(Trace, ColdAndWarmStartsNameTheirDecisions) {
  launch_case c = make_case();
  env_put(&c.env, "PROBE_EXIT", "7");
  env_put(&c.env, "QIR_GLOBAL_TRACE", "1");
  traced_run cold = run_traced(probe_launcher(), c);
  ASSERT_EQ(cold.result.exit_code, 7u) << cold.result.err;
  EXPECT_EQ(cold.result.out, "probe out\n");
  EXPECT_EQ(cold.rest, "probe err\n");
  EXPECT_EQ(cold.malformed, "");
  for (unsigned long pid : cold.pids) EXPECT_EQ(pid, cold.pid);

  std::string base = base_dir(c.root, tag), cache = the_cache(base), launcher = probe_launcher();
  ASSERT_FALSE(cache.empty());
  std::vector<std::string> expected = {
      "launcher " + launcher + ": 1 argument(s)",
      "temp root QIR_TMPDIR=" + c.root + ": taken",
      "directory " + base + ": created, trusted",
      "cache: keyed file " + launcher + " (the launcher's own file)",
      "cache name " + file_name(cache).substr(6) + ": the digest of the whole file",
      "directory " + cache + ": created, trusted",
      "private directory " + cache + " (cache)",
      "file " + cache + "/qirl_probe.exe: absent",
      "file " + cache + "/qirl_probe.exe: written, " + std::to_string(file_size(probe_payload()[0])) + " bytes in ",
  };
  for (const std::string& name : probe_library_names())
    expected.push_back("file " + cache + "/" + name + ": written, ");
  for (const std::string& name : probe_library_names())
    expected.push_back("settle " + cache + "/" + name + ": can be opened to start or load it");
  expected.insert(expected.end(), {
                                      "start " + cache + "/qirl_probe.exe",
                                      "start " + cache + "/qirl_probe.exe: ended with status 7 (0x7) after ",
                                      "cleanup " + cache + ": kept",
                                      "exit with status 7",
                                  });
  EXPECT_EQ(missing_in_order(cold.lines, expected), "");

  traced_run warm = run_traced(probe_launcher(), c);
  ASSERT_EQ(warm.result.exit_code, 7u) << warm.result.err;
  EXPECT_EQ(warm.rest, "probe err\n");
  std::vector<std::string> present = {"directory " + base + ": exists, trusted",
                                      "directory " + cache + ": exists, trusted"};
  present.push_back("file " + cache + "/qirl_probe.exe: present, " + std::to_string(file_size(probe_payload()[0])) +
                    " bytes");
  for (const std::string& name : probe_library_names()) present.push_back("file " + cache + "/" + name + ": present");
  present.push_back("exit with status 7");
  EXPECT_EQ(missing_in_order(warm.lines, present), "");
  EXPECT_FALSE(has_line(warm.lines, "settle ")) << "a warm start waits for nothing";
  for (const std::string& line : warm.lines) EXPECT_EQ(line.find(": written"), std::string::npos) << line;
}

// A cold start beside leftovers: the reclaiming of a killed run's directory and each
// pruning candidate with its verdict; an overridden variable and a removed one.
TEST(Trace, PruningStartNamesEachCandidate) {
  launch_case c = make_case();
  std::string base = base_dir(c.root, tag);
  ASSERT_TRUE(CreateDirectoryA(base.c_str(), nullptr));
  std::string old_cache = join(base, "cache-" + std::string(40, 'a'));
  std::string recent_cache = join(base, "cache-" + std::string(40, 'b'));
  ASSERT_TRUE(plant_cache(old_cache, "Z:\\elsewhere\\a.exe", 60));
  ASSERT_TRUE(plant_cache(recent_cache, "Z:\\elsewhere\\b.exe", 2));
  // A killed run's directory and its mark, named after a process that does not run.
  std::string killed = join(base, "temp-99996");
  ASSERT_TRUE(CreateDirectoryA(killed.c_str(), nullptr));
  ASSERT_TRUE(write_file(killed + ".clean", "") && age_days(killed + ".clean", 1));
  env_put(&c.env, "QIR_GLOBAL_TRACE", "1");
  env_put(&c.env, "QIR_GLOBAL_DEBUG", "7");
  env_put(&c.env, "QIR_CLEAN", "1");

  traced_run t = run_traced(probe_launcher(), c);
  ASSERT_EQ(t.result.exit_code, 0u) << t.result.err;
  EXPECT_EQ(t.rest, "probe err\n");
  EXPECT_EQ(missing_in_order(t.lines, {"environment: inherited QIR_CLEAN removed",
                                       "environment: QIR_GLOBAL_DEBUG sets QIR_DEBUG=7"}),
            "");
  EXPECT_TRUE(has_line(t.lines, "reclaim " + killed + ": its run has ended, removed"));
  EXPECT_TRUE(
      has_line(t.lines, "prune candidate " + file_name(old_cache) + ": unused for longer than the days allowed"));
  EXPECT_TRUE(has_line(t.lines, "prune " + old_cache + ": removed (as tomb-"));
  EXPECT_TRUE(has_line(t.lines, "prune candidate " + file_name(recent_cache) + ": kept, used within the days allowed"));
  EXPECT_FALSE(path_exists(old_cache));
  EXPECT_FALSE(path_exists(killed));
  EXPECT_TRUE(path_exists(recent_cache));
}

// A damaged interpreter: each file compared, the one that differs written anew, the
// second start; then a start that keeps failing: each retry with its error and pause,
// the budget spent, the failed start.
TEST(Trace, RepairAndRetriesAreTraced) {
  launch_case c = make_case();
  ASSERT_EQ(run(probe_launcher(), {}, c.options()).exit_code, 0u);
  std::string cache = the_cache(base_dir(c.root, tag));
  std::string interpreter = cache + "\\qirl_probe.exe";
  ASSERT_TRUE(write_file(interpreter, std::string(static_cast<size_t>(file_size(interpreter)), '\0')));
  env_put(&c.env, "QIR_GLOBAL_TRACE", "1");
  traced_run healed = run_traced(probe_launcher(), c);
  ASSERT_EQ(healed.result.exit_code, 0u) << healed.result.err;
  std::string path = cache + "/qirl_probe.exe";
  std::vector<std::string> repair = {"start " + path + ": failed, error 193",
                                     "heal " + path + ": differs from the payload", "file " + path + ": written, "};
  for (const std::string& name : probe_library_names())
    repair.push_back("heal " + cache + "/" + name + ": the same as the payload");
  repair.insert(repair.end(), {"heal: 1 file(s) written anew", "start " + path + ": ended with status 0"});
  EXPECT_EQ(missing_in_order(healed.lines, repair), "");

  // Held open for writing by another process: the start meets a sharing violation,
  // which a scanner's hold explains, until the budget of pauses is spent.
  HANDLE held = CreateFileA(interpreter.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  env_put(&c.env, "QIR_GLOBAL_RETRY_MS", "50");
  traced_run failed = run_traced(probe_launcher(), c);
  CloseHandle(held);
  EXPECT_EQ(failed.result.exit_code, 0xFFFFFFFFul);
  EXPECT_EQ(missing_in_order(failed.lines, {"retry: error ", "retry: error ", "retry: error ",
                                            "start " + path + ": failed, error ", "exit with status 4294967295"}),
            "");
  EXPECT_TRUE(has_line(failed.lines, "retry: error 32, pause of 10 ms (40 ms of the budget left after it)") ||
              has_line(failed.lines, "retry: error 5, pause of 10 ms (40 ms of the budget left after it)"));
  EXPECT_TRUE(starts_with(failed.rest, probe_launcher() + ": the interpreter " + path + " cannot be started: error "))
      << failed.rest;
}

// QIR_GLOBAL_TRACE=PATH: the lines go to the file, appended run after run, and stderr
// and stdout are those of an untraced run.
TEST(Trace, FileTargetIsAppended) {
  launch_case c = make_case();
  std::string file = join(c.dir, "trace.txt");
  env_put(&c.env, "QIR_GLOBAL_TRACE", file);
  traced_run first = run_traced(probe_launcher(), c);
  traced_run second = run_traced(probe_launcher(), c);
  for (const traced_run* t : {&first, &second}) {
    EXPECT_EQ(t->result.exit_code, 0u) << t->result.err;
    EXPECT_EQ(t->result.err, "probe err\n");
    EXPECT_EQ(t->result.out, "probe out\n");
  }
  std::string text;
  ASSERT_TRUE(read_file(file, &text));
  traced_run in_file;
  split_trace(text, &in_file);
  EXPECT_EQ(in_file.rest, "");
  EXPECT_EQ(in_file.malformed, "");
  ASSERT_FALSE(in_file.pids.empty());
  size_t first_lines = 0;
  while (first_lines < in_file.pids.size() && in_file.pids[first_lines] == first.pid) first_lines++;
  ASSERT_GT(first_lines, 0u);
  EXPECT_EQ(in_file.pids.front(), first.pid);
  EXPECT_EQ(in_file.lines[first_lines - 1], "exit with status 0");
  for (size_t i = first_lines; i < in_file.pids.size(); i++) EXPECT_EQ(in_file.pids[i], second.pid) << i;
  EXPECT_EQ(in_file.lines.back(), "exit with status 0");
}

// A target that cannot be opened, or a value that turns the trace off: status, output,
// what the interpreter sees and the files are those of an untraced run.
struct unusable_row {
  const char* title;
  const char* target;  // relative to the case's folder when it holds a backslash
};

void PrintTo(const unusable_row& row, std::ostream* os) { *os << row.title; }

const unusable_row unusable_rows[] = {
    {"missing_folder", "missing\\trace.txt"},
    {"a_directory", "folder\\"},
    {"zero", "0"},
    {"empty", ""},
};

class UnusableTarget : public testing::TestWithParam<unusable_row> {};

TEST_P(UnusableTarget, ChangesNothing) {
  const unusable_row& row = GetParam();
  launch_case c = make_case();
  ASSERT_TRUE(CreateDirectoryA(join(c.dir, "folder").c_str(), nullptr));
  env_put(&c.env, "PROBE_EXIT", "5");
  std::string target = row.target;
  if (target.find('\\') != std::string::npos) target = join(c.dir, target);
  run_result plain = run(probe_launcher(), {"x"}, c.options());
  probe_report plain_report = read_probe_report(c.report);
  env_put(&c.env, "QIR_GLOBAL_TRACE", target);
  run_result traced = run(probe_launcher(), {"x"}, c.options());
  probe_report traced_report = read_probe_report(c.report);

  EXPECT_EQ(traced.exit_code, 5u);
  EXPECT_EQ(traced.exit_code, plain.exit_code);
  EXPECT_EQ(traced.out, plain.out);
  EXPECT_EQ(traced.err, plain.err);
  ASSERT_TRUE(plain_report.valid && traced_report.valid);
  EXPECT_EQ(traced_report.argv, plain_report.argv);
  // The interpreter sees the variable itself, and each run's own launcher id.
  auto same_part = [](const std::vector<std::string>& block) {
    std::vector<std::string> kept;
    for (const std::string& e : without_wine_entries(block))
      if (e.rfind("QIR_GLOBAL_TRACE=", 0) != 0 && e.rfind("QIR_LAUNCHER_PID=", 0) != 0) kept.push_back(e);
    return kept;
  };
  EXPECT_EQ(same_part(traced_report.environ), same_part(plain_report.environ));
  EXPECT_FALSE(path_exists(join(c.dir, "missing")));
  EXPECT_EQ(list_dir(join(c.dir, "folder")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Targets, UnusableTarget, testing::ValuesIn(unusable_rows),
                         [](const testing::TestParamInfo<unusable_row>& info) { return info.param.title; });

}  // namespace
