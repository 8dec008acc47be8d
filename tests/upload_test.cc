// The upload of a board's recordings into object storage: the script that
// blockrec-upload@.service runs (packaging/blockrec-upload, which holds
// rclone's whole command line), run as the unit runs it, with the shipped
// settings (/etc/default/blockrec-upload) and the folders systemd hands it,
// with Debian's rclone, against a real S3-compatible server on 127.0.0.1
// (s3rver, tests/s3_server/). Finished files arrive byte for byte under keys
// with the host, the board and their names, and leave the board; files in
// progress (.part) and files younger than a minute stay; a file that comes
// during a run goes with the next; a run killed at any point loses nothing,
// and the next leaves each file exactly once, in the bucket; a run that
// fails says why in its last line and with its exit status, and leaves every
// file where it was.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "child_process.h"
#include "s3_server.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A board's name, as the unit's instance gives it.
constexpr const char* board = "ttyESP32_T";
// A day's folder, as the service's names make them.
constexpr const char* day = "2026-12-21";
// Larger than the multipart cutoff of the test's remote (5 MiB), so that it
// goes in three parts.
constexpr std::size_t large_size = 12 << 20;

std::string host_name() {
  utsname name{};
  uname(&name);
  return name.nodename;
}

// The settings as the package ships them: NAME=value lines, as systemd's
// EnvironmentFile= reads them.
std::map<std::string, std::string> shipped_settings() {
  std::ifstream in(std::string(TEST_SOURCE_DIR) + "/debian/serial-capture.blockrec-upload.default");
  std::map<std::string, std::string> settings;
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    settings[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return settings;
}

// A machine's own settings of rclone and of AWS's clients must not change
// what the upload does: the tests run without them.
void clear_client_settings() {
  std::vector<std::string> names;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.starts_with("AWS_") || entry.starts_with("RCLONE_")) names.push_back(entry.substr(0, entry.find('=')));
  }
  for (const auto& name : names) unsetenv(name.c_str());
}

Bytes random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
  return bytes;
}

Bytes file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The children of a process (the upload script's rclone).
std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child; in >> child;) children.push_back(child);
  return children;
}

struct UploadRun {
  ExitStatus status;
  std::string err;
  std::string last_line() const {
    const auto end = err.find_last_not_of('\n');
    if (end == std::string::npos) return {};
    const auto begin = err.rfind('\n', end);
    return err.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1) + 1);
  }
};

class Upload : public ::testing::Test {
 protected:
  void SetUp() override {
    if (find_program("rclone").empty()) GTEST_SKIP() << "no rclone on PATH (Debian's rclone package)";
    if (const auto why = S3Server::missing(); !why.empty()) GTEST_SKIP() << why;
    clear_client_settings();
    server = std::make_unique<S3Server>(dir / "storage");
    write_remote("store", server->endpoint());
  }

  // rclone's configuration, with the remote `name` at `endpoint`, and the
  // server's own account unless `settings` say otherwise. A multipart upload
  // from 5 MiB on (rclone's default is 200 MiB), in parts of 5 MiB, into a
  // bucket that is there (as the README's remote has it).
  void write_remote(const std::string& name, const std::string& endpoint, const std::string& settings = {}) {
    std::ofstream out(dir.sub("config") + "/rclone.conf");
    out << "[" << name << "]\ntype = s3\nprovider = Other\nendpoint = " << endpoint << "\n";
    if (settings.find("access_key_id") == std::string::npos) out << "access_key_id = S3RVER\n";
    if (settings.find("secret_access_key") == std::string::npos) out << "secret_access_key = S3RVER\n";
    out << "upload_cutoff = 5M\nchunk_size = 5M\nno_check_bucket = true\n" << settings;
  }

  // The board's folder, as blockrec@ records into it.
  fs::path folder() const { return fs::path(dir.sub("state")) / board; }

  // A finished recording (or one in progress, NAME.part) last written `age` ago.
  void record(const std::string& name, const Bytes& bytes, std::chrono::seconds age = 5min) {
    const fs::path path = folder() / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    age_file(name, age);
    expected[name] = bytes;
  }
  void age_file(const std::string& name, std::chrono::seconds age) {
    const timespec then{time(nullptr) - age.count(), 0};
    const timespec times[2] = {then, then};
    ASSERT_EQ(0, utimensat(AT_FDCWD, (folder() / name).c_str(), times, 0)) << name;
  }

  // The script as blockrec-upload@BOARD.service starts it: the settings of
  // the environment file, and the folders of StateDirectory=,
  // CacheDirectory= and ConfigurationDirectory=.
  Launch upload(const std::map<std::string, std::string>& settings = {}) const {
    Launch launch;
    launch.args = {"/bin/sh", std::string(TEST_SOURCE_DIR) + "/packaging/blockrec-upload", board};
    auto values = shipped_settings();
    values["REMOTE"] = std::string("store:") + S3Server::bucket;
    for (const auto& [name, value] : settings) values[name] = value;
    for (const auto& [name, value] : values) launch.env.push_back(name + "=" + value);
    launch.env.push_back("STATE_DIRECTORY=" + folder().string());
    launch.env.push_back("CACHE_DIRECTORY=" + dir.sub("cache"));
    launch.env.push_back("CONFIGURATION_DIRECTORY=" + dir.sub("config"));
    return launch;
  }
  UploadRun run_upload(const std::map<std::string, std::string>& settings = {}) {
    ChildProcess child(upload(settings));
    const auto status = child.wait(120s);
    EXPECT_TRUE(status) << "the upload did not end: " << child.err();
    return {status.value_or(ExitStatus{}), child.err()};
  }

  std::string key_of(const std::string& name) const { return host_name() + "/" + board + "/" + name; }

  // The files of the board's folder, by their names in it.
  std::set<std::string> local_files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder())) {
      if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), folder()).string());
    }
    return names;
  }

  // Each recording made is in the bucket, byte for byte, and no longer on
  // the board, or (`may_stay`) on the board, whole, instead; nothing else is
  // in the bucket.
  void expect_each_once(const std::set<std::string>& may_stay = {}) const {
    const auto objects = server->objects();
    const auto local = local_files();
    std::set<std::string> keys;
    for (const auto& [name, bytes] : expected) {
      const bool stored = objects.contains(key_of(name));
      const bool kept = local.contains(name);
      if (may_stay.contains(name)) {
        EXPECT_NE(stored, kept) << name << " is " << (stored ? "both in the bucket and on the board" : "lost");
      } else {
        EXPECT_TRUE(stored && !kept) << name << (stored ? " is still on the board" : " is not in the bucket");
      }
      if (stored) {
        EXPECT_TRUE(objects.at(key_of(name)) == bytes) << name << " differs in the bucket";
        keys.insert(key_of(name));
      }
      if (kept) {
        EXPECT_TRUE(file_bytes(folder() / name) == bytes) << name << " differs on the board";
      }
    }
    for (const auto& [key, bytes] : objects) {
      EXPECT_TRUE(keys.contains(key)) << "unexpected object " << key;
    }
  }

  TempDir dir;
  std::unique_ptr<S3Server> server;
  std::map<std::string, Bytes> expected;  // every recording made, by name
};

TEST_F(Upload, FinishedFilesArriveWholeUnderTheHostAndTheBoardWhileTheOnesInProgressAndTheYoungStay) {
  record(std::string(day) + "/140000Z.flac", random_bytes(300000, 1));
  record(std::string(day) + "/150000Z.flac", random_bytes(large_size, 2));
  record("2026-12-22/000000Z.wav", random_bytes(44, 3));
  record(std::string(day) + "/160000Z.flac.part", random_bytes(1000, 4));
  record(std::string(day) + "/155930Z.flac", random_bytes(5000, 5), 20s);

  const UploadRun run = run_upload();

  EXPECT_TRUE(run.status.exited && run.status.code == 0) << run.err;
  expect_each_once({std::string(day) + "/160000Z.flac.part", std::string(day) + "/155930Z.flac"});
  const std::set<std::string> left = {std::string(day) + "/160000Z.flac.part", std::string(day) + "/155930Z.flac"};
  EXPECT_EQ(left, local_files());
  EXPECT_NE(std::string::npos, run.err.find("140000Z.flac: Copied (new)")) << run.err;
}

// REMOTE_PATH, with {host} and {board}, says where below the remote the
// board's files go.
TEST_F(Upload, TheRemotePathNamesTheFolderOfTheBoardsFiles) {
  const struct {
    std::string remote_path;
    std::string prefix;
  } cases[] = {
      {"{host}/{board}", host_name() + "/" + board + "/"},
      {"", host_name() + "/" + board + "/"},
      {"site-3/{board}-on-{host}/", "site-3/" + std::string(board) + "-on-" + host_name() + "/"},
      {"fixed", "fixed/"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("REMOTE_PATH=" + cases[i].remote_path);
    const std::string name = std::string(day) + "/1" + std::to_string(i) + "0000Z.flac";
    record(name, random_bytes(1000, static_cast<unsigned>(i)));
    const UploadRun run = run_upload({{"REMOTE_PATH", cases[i].remote_path}});
    EXPECT_TRUE(run.status.exited && run.status.code == 0) << run.err;
    const auto objects = server->objects();
    EXPECT_TRUE(objects.contains(cases[i].prefix + name)) << (objects.empty() ? "" : objects.rbegin()->first);
  }
  EXPECT_EQ(std::size(cases), server->objects().size());
}

TEST_F(Upload, FilesThatComeDuringARunGoWithTheNext) {
  const std::string large = std::string(day) + "/140000Z.flac";
  record(large, random_bytes(large_size, 1));
  record(std::string(day) + "/150000Z.flac.part", random_bytes(4000, 2));
  // 12 MiB at 4 MiB/s: the run takes about three seconds.
  ChildProcess first(upload({{"BWLIMIT", "4M"}}));
  ASSERT_TRUE(server->wait_for("request POST /" + std::string(S3Server::bucket) + "/" + key_of(large), 30s));

  // Meanwhile the recording in progress is finished, and another file comes.
  fs::rename(folder() / day / "150000Z.flac.part", folder() / day / "150000Z.flac");
  expected[std::string(day) + "/150000Z.flac"] = expected[std::string(day) + "/150000Z.flac.part"];
  expected.erase(std::string(day) + "/150000Z.flac.part");
  record(std::string(day) + "/160000Z.flac", random_bytes(3000, 3));
  const auto status = first.wait(60s);
  ASSERT_TRUE(status && status->exited && status->code == 0) << first.err();
  const std::set<std::string> came = {std::string(day) + "/150000Z.flac", std::string(day) + "/160000Z.flac"};
  EXPECT_EQ(came, local_files());

  const UploadRun next = run_upload();
  EXPECT_TRUE(next.status.exited && next.status.code == 0) << next.err;
  expect_each_once();
}

// A run killed (SIGKILL: a power cut, the OOM killer) at a moment of the
// upload, told by what the server has seen so far; with `hold`, the server
// stores the objects but never answers, as when the link goes the moment an
// upload is done and before the file is deleted.
// What the kill leaves of the file it names ({small}, {large}).
enum class Left { nothing_stored, not_stored, stored_and_kept, anything };

struct Kill {
  const char* name;
  std::string at;  // the server's line to kill at; {small} and {large} stand for their keys
  bool hold;
  Left left;
};

class UploadKilled : public Upload, public ::testing::WithParamInterface<Kill> {};

TEST_P(UploadKilled, LeavesEveryFileOnceWhenTheNextRunIsDone) {
  const std::string small = std::string(day) + "/140000Z.flac";
  const std::string large = std::string(day) + "/150000Z.flac";
  record(small, random_bytes(10000, 1));
  record(large, random_bytes(large_size, 2));
  record("2026-12-22/000000Z.flac", random_bytes(20000, 3));
  std::string at = GetParam().at;
  std::string named;  // the file the moment names
  for (const auto& [word, name] : {std::pair{"{small}", small}, std::pair{"{large}", large}}) {
    if (const auto p = at.find(word); p != std::string::npos) {
      at.replace(p, std::string(word).size(), key_of(name));
      named = name;
    }
  }
  if (GetParam().hold) server->hold_answers(true);

  {
    ChildProcess killed(upload({{"BWLIMIT", "8M"}}));
    ASSERT_TRUE(server->wait_for(at, 30s)) << "the server never saw " << at << ": " << killed.err();
    const auto rclone = children_of(killed.pid());
    ASSERT_EQ(1u, rclone.size());
    kill(rclone[0], SIGKILL);
    const auto status = killed.wait(30s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited && status->code == 1) << killed.err();
  }
  // Nothing is lost: what is not in the bucket is on the board. And the
  // kill came at the moment meant.
  const auto objects = server->objects();
  const auto local = local_files();
  for (const auto& [name, bytes] : expected) {
    EXPECT_TRUE(objects.contains(key_of(name)) || local.contains(name)) << name << " is lost";
  }
  switch (GetParam().left) {
    case Left::nothing_stored: EXPECT_TRUE(objects.empty()); break;
    case Left::not_stored: EXPECT_TRUE(!objects.contains(key_of(named)) && local.contains(named)) << named; break;
    case Left::stored_and_kept: EXPECT_TRUE(objects.contains(key_of(named)) && local.contains(named)) << named; break;
    case Left::anything: break;
  }

  server->hold_answers(false);
  const UploadRun next = run_upload();
  EXPECT_TRUE(next.status.exited && next.status.code == 0) << next.err;
  expect_each_once();
}

INSTANTIATE_TEST_SUITE_P(
    AtMoments, UploadKilled,
    ::testing::Values(Kill{"AtTheFirstRequest", "request ", false, Left::nothing_stored},
                      Kill{"InTheMiddleOfALargeFile", "request PUT /recordings/{large}?partNumber=2", false, Left::not_stored},
                      Kill{"RightAfterAFileIsStored", "stored {small}", false, Left::anything},
                      Kill{"AfterAFileIsStoredBeforeItIsDeleted", "stored {small}", true, Left::stored_and_kept},
                      Kill{"AfterALargeFileIsStoredBeforeItIsDeleted", "stored {large}", true, Left::stored_and_kept}),
    [](const ::testing::TestParamInfo<Kill>& row) { return std::string(row.param.name); });

// A run that fails ends with status 1 (2 for a missing setting) and says so
// in its last line, rclone's reason before it; every file stays.
TEST_F(Upload, AFailedRunSaysWhyAndLeavesEveryFile) {
  const struct {
    const char* what;
    std::string remote_settings;  // of rclone.conf's remote
    std::map<std::string, std::string> settings;
    bool server_down = false;
    int status = 1;
    std::string reason;  // said before the last line
    std::string last_line;
  } cases[] = {
      {"an access key the server does not know", "access_key_id = NOBODY\n", {}, false, 1, "InvalidAccessKeyId",
       "blockrec-upload: rclone move to store:recordings/"},
      {"a wrong secret (which s3rver checks in V2 signatures)", "secret_access_key = wrong\nv2_auth = true\n", {},
       false, 1, "SignatureDoesNotMatch", "blockrec-upload: rclone move to store:recordings/"},
      {"a remote that rclone's configuration lacks", {}, {{"REMOTE", "elsewhere:recordings"}}, false, 1,
       "didn't find section in config file", "blockrec-upload: rclone move to elsewhere:recordings/"},
      {"no REMOTE", {}, {{"REMOTE", ""}}, false, 2, "",
       "blockrec-upload: no REMOTE set in /etc/default/blockrec-upload: nothing is uploaded (see blockrec(1), UPLOAD)"},
      // Last: the server does not come back.
      {"the server is down", {}, {}, true, 1, "connection refused",
       "blockrec-upload: rclone move to store:recordings/" + host_name() + "/" + board + " failed (exit status "},
  };
  record(std::string(day) + "/140000Z.flac", random_bytes(10000, 1));
  record(std::string(day) + "/150000Z.flac", random_bytes(20000, 2));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.server_down) server->stop();
    write_remote("store", server->endpoint(), c.remote_settings);
    const UploadRun run = run_upload(c.settings);
    EXPECT_TRUE(run.status.exited && run.status.code == c.status) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(c.reason)) << run.err;
    EXPECT_TRUE(run.last_line().starts_with(c.last_line)) << run.last_line();
    expect_each_once({std::string(day) + "/140000Z.flac", std::string(day) + "/150000Z.flac"});
    EXPECT_TRUE(server->objects().empty());
  }
}

}  // namespace
