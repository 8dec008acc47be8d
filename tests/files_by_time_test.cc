// blockrec left recording for months: files split on the clock and at each
// replug, named by time and never overwritten, in progress as NAME.part
// until whole, on past the WAV size limit, for a duration, and the next file
// at SIGUSR1. Every block goes into exactly one file.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "board_fixture.h"
#include "wav_header.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<int> counting(int from, int to) {
  std::vector<int> n;
  for (int i = from; i < to; ++i) n.push_back(i);
  return n;
}

class FilesByTime : public BoardTest {
 protected:
  std::unique_ptr<ChildProcess> recording(std::vector<std::string> options, Launch launch = {},
                                          const std::string& program_name = "blockrec") {
    options.push_back(board.path());
    auto child = start(program_name, options, std::move(launch));
    EXPECT_TRUE(board.wait_until_raw(5s));
    return child;
  }

  void stop(ChildProcess& child) {
    child.send_signal(SIGINT);
    const auto status = child.wait(10s);
    ASSERT_TRUE(status && status->exited);
    EXPECT_EQ(0, status->code) << child.err();
  }

  // Sends numbered blocks at four times the board's pace, `most` at most,
  // until `child` ends (or stops taking blocks: a send then gives up), and
  // waits for its end.
  std::optional<ExitStatus> send_until_it_ends(ChildProcess& child, int most) {
    std::optional<ExitStatus> status;
    for (int sent = 0; sent < most && !(status = child.wait(0ms)) && board.send_block(numbered_payload(sent)); ++sent) {
      std::this_thread::sleep_for(2ms);
    }
    return status ? status : child.wait(5s);
  }

  // The files under the test's folder that end with `ending`, by name.
  std::vector<std::string> files(const std::string& ending = ".wav") const {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      const std::string name = fs::relative(e.path(), dir.path()).string();
      if (e.is_regular_file() && name.size() > ending.size() &&
          name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
        found.push_back(name);
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // The block numbers a file's audio holds, as an independent reader sees them.
  std::vector<int> blocks_in(const std::string& name) const {
    const WavReading wav = read_wav_independently(dir / name);
    EXPECT_TRUE(wav.readable) << name;
    return block_numbers(wav.samples);
  }

  // The blocks of `names`, joined in that order.
  std::vector<int> joined(const std::vector<std::string>& names) const {
    std::vector<int> all;
    for (const std::string& name : names) {
      const std::vector<int> some = blocks_in(name);
      all.insert(all.end(), some.begin(), some.end());
    }
    return all;
  }

  // A recorder whose wall clock starts today at `time` (HH:MM:SS) and runs
  // `speed` times as fast as the real one.
  static Launch clock_at(const char* time, int speed = 1) {
    Launch launch;
    launch.env = preload_env(TEST_FAST_CLOCK_SEAM);
    launch.env.push_back(std::string("CAPTURE_CLOCK_AT=") + time);
    launch.env.push_back("CAPTURE_CLOCK_SPEED=" + std::to_string(speed));
    return launch;
  }

  // The files stderr says were begun, in order.
  static std::vector<std::string> begun(const ChildProcess& child) {
    std::vector<std::string> names;
    const std::regex line("Recording into (.*)\n");
    for (const StderrLine& l : child.err_lines()) {
      std::smatch m;
      if (std::regex_match(l.text, m, line)) names.push_back(m[1].str());
    }
    return names;
  }
};

// A minute of audio across midnight, sent in six seconds to a recorder whose
// wall clock runs ten times as fast, split every five seconds of it: a dozen
// files, each begun on a multiple of five seconds, the next day's in the
// next day's folder from 000000.wav on, each named when it was begun and
// saved with its size, and together exactly the stream.
TEST_F(FilesByTime, SplitOnTheClockTheFilesJoinedAreExactlyTheStream) {
  auto child = recording({"--split", "5s", "-o", "%Y%m%d/%H%M%S.wav"}, clock_at("23:59:30", 10));
  int sent = 0;
  for (const auto until = Clock::now() + 6s; Clock::now() < until;) {
    for (int i = 0; i < 10; ++i) board.send_block(numbered_payload(sent++));
    std::this_thread::sleep_for(8ms);
  }
  ASSERT_TRUE(board.wait_until_taken(5s));
  stop(*child);

  const auto names = files();
  EXPECT_TRUE(files(".part").empty());
  ASSERT_GE(names.size(), 10u);
  EXPECT_EQ(counting(0, sent), joined(names));
  EXPECT_EQ(names, begun(*child));
  for (std::size_t i = 1; i < names.size(); ++i) {
    const int second = std::stoi(names[i].substr(names[i].size() - 6, 2));
    EXPECT_EQ(0, second % 5) << names[i] << " does not begin on a multiple of 5 s";
  }
  const std::string first_day = names.front().substr(0, 8), next_day = names.back().substr(0, 8);
  EXPECT_NE(first_day, next_day);
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), next_day + "/000000.wav"));
  for (const std::string& name : names) {
    const std::string saved =
        "Saved " + name + " with " + std::to_string(blocks_in(name).size() * 512) + " bytes of audio\n";
    EXPECT_EQ(1, child->count_in_stderr(saved)) << saved;
  }
}

// The file is handed over when the board goes: finished and named while
// the board is away, however long that is; the replug begins the next.
// (At noon: no split falls within the test.)
// A clock set back an hour (NTP, a clock without a battery set right) or
// forward: the splits go on where the new time puts them.
TEST_F(FilesByTime, AClockSetBackOrForwardKeepsTheSplitsComing) {
  for (const char* by : {"-3600", "3600"}) {
    board.plug();  // fresh, so that the wait for a raw line waits for this recorder
    Launch launch = clock_at("12:00:00");
    launch.env.push_back(std::string("CAPTURE_CLOCK_STEP=1:") + by);
    auto child = recording({"--split", "1s", "-o", std::string("take") + by + ".wav"}, launch);
    int sent = 0;
    stream_for(board, 4500ms, &sent);
    ASSERT_TRUE(board.wait_until_taken(5s));
    stop(*child);
    EXPECT_GE(begun(*child).size(), 4u) << "set by " << by << " s: " << child->err();
    EXPECT_EQ(counting(0, sent), joined(begun(*child)));
  }
}

TEST_F(FilesByTime, AnUnplugFinishesTheFileAndAReplugStartsANewOne) {
  auto child = recording({"--split", "1h", "-o", "take.wav"}, clock_at("12:00:00"));
  for (int i = 0; i < 3; ++i) board.send_block(numbered_payload(i));
  ASSERT_TRUE(board.wait_until_taken(5s));
  board.unplug();
  ASSERT_TRUE(child->wait_for_stderr("Device disconnected, retrying...\n", 5s));
  ASSERT_TRUE(child->wait_for_stderr("Saved take.wav with 1536 bytes of audio\n", 5s))
      << "the file was not finished while the board was away";
  EXPECT_TRUE(files(".part").empty());
  EXPECT_EQ(counting(0, 3), blocks_in("take.wav"));
  board.plug();
  ASSERT_TRUE(child->wait_for_stderr("Connected to " + board.path() + " after ", 5s));
  ASSERT_TRUE(board.wait_until_raw(5s));
  for (int i = 3; i < 5; ++i) board.send_block(numbered_payload(i));
  ASSERT_TRUE(board.wait_until_taken(5s));
  stop(*child);

  EXPECT_EQ((std::vector<std::string>{"take.wav", "take_001.wav"}), begun(*child));
  EXPECT_EQ(counting(0, 3), blocks_in("take.wav"));
  EXPECT_EQ(counting(3, 5), blocks_in("take_001.wav"));
}

// Two seconds of audio are 250 blocks, to the block, of a board that sends on.
TEST_F(FilesByTime, StopsInOrderAfterTheDurationToTheBlock) {
  auto child = recording({"-d", "2s"});
  const auto status = send_until_it_ends(*child, 400);
  ASSERT_TRUE(status && status->exited) << "still recording after its duration";
  EXPECT_EQ(0, status->code);
  EXPECT_EQ(counting(0, 250), block_numbers(wav_data(capture_bytes())));
  EXPECT_EQ("Recording into capture.wav\nSaved capture.wav with 128000 bytes of audio\n", child->err());
}

// Options after the device count as much as those before it.
TEST_F(FilesByTime, OptionsAfterTheDeviceCountToo) {
  auto child = start("blockrec", {board.path(), "-d", "1s", "-o", "take.wav"});
  ASSERT_TRUE(board.wait_until_raw(5s));
  const auto status = send_until_it_ends(*child, 300);
  ASSERT_TRUE(status && status->exited) << "still recording after its duration";
  EXPECT_EQ(0, status->code);
  EXPECT_EQ(counting(0, 125), blocks_in("take.wav"));
  EXPECT_FALSE(fs::exists(dir / "capture.wav"));
}

TEST_F(FilesByTime, Sigusr1StartsTheNextFile) {
  auto child = recording({"-o", "%Y%m%d.wav"}, clock_at("12:00:00"));
  for (int i = 0; i < 5; ++i) board.send_block(numbered_payload(i));
  ASSERT_TRUE(board.wait_until_taken(5s));
  child->send_signal(SIGUSR1);
  ASSERT_TRUE(child->wait_for_stderr("bytes of audio\n", 5s)) << "the first file was not finished at once";
  for (int i = 5; i < 8; ++i) board.send_block(numbered_payload(i));
  ASSERT_TRUE(board.wait_until_taken(5s));
  stop(*child);

  const auto names = begun(*child);
  ASSERT_EQ(2u, names.size());
  EXPECT_EQ(counting(0, 5), blocks_in(names[0]));
  EXPECT_EQ(counting(5, 8), blocks_in(names[1]));
  EXPECT_EQ(names[0].substr(0, 8) + "_001.wav", names[1]) << "the same day: the second name gets a number";
}

// With one name there is no next file: SIGUSR1 changes nothing.
TEST_F(FilesByTime, Sigusr1IsIgnoredWithOneName) {
  auto child = recording({});
  board.send_block(numbered_payload(0));
  ASSERT_TRUE(board.wait_until_taken(5s));
  child->send_signal(SIGUSR1);
  board.send_block(numbered_payload(1));
  ASSERT_TRUE(board.wait_until_taken(5s));
  stop(*child);
  EXPECT_EQ(counting(0, 2), block_numbers(wav_data(capture_bytes())));
  EXPECT_EQ("Saved capture.wav with 1024 bytes of audio\n", child->err());
}

TEST_F(FilesByTime, ANameThatExistsGetsANumberAndIsLeftAlone) {
  std::ofstream(dir / "rec.wav") << "an earlier recording";
  auto child = recording({"--split", "1h", "-o", "rec.wav"});
  board.send_block(numbered_payload(0));
  ASSERT_TRUE(board.wait_until_taken(5s));
  stop(*child);
  const auto earlier = read_file(dir / "rec.wav");
  EXPECT_EQ("an earlier recording", std::string(earlier.begin(), earlier.end()));
  EXPECT_EQ(counting(0, 1), blocks_in("rec_001.wav"));
}

// Every moment a file is seen under its own name, it is whole: its header
// claims all its audio and its date chunk follows. Before that it is NAME.part.
// (At noon: no midnight puts the names out of order within the test.)
TEST_F(FilesByTime, AFileIsNeverSeenUnderItsNameBeforeItIsWhole) {
  auto child = recording({"--split", "1s", "-o", "%H%M%S.wav"}, clock_at("12:00:00"));
  int sent = 0, looks = 0, parts_seen = 0;
  for (const auto until = Clock::now() + 3500ms; Clock::now() < until; ++looks) {
    board.send_block(numbered_payload(sent++));
    std::this_thread::sleep_for(8ms);
    parts_seen += files(".part").empty() ? 0 : 1;
    for (const std::string& name : files()) {
      const auto file = read_file(dir / name);
      ASSERT_GE(file.size(), 44u + 46u) << name << " seen before it was whole";
      EXPECT_EQ(file.size() - 44 - 46, claimed_data_bytes(file)) << name << " seen before it was whole";
      EXPECT_EQ("LIST", std::string(file.end() - 46, file.end() - 42)) << name;
    }
  }
  ASSERT_TRUE(board.wait_until_taken(5s));
  stop(*child);
  EXPECT_GT(parts_seen, looks / 2) << "the file being written is NAME.part";
  EXPECT_GE(files().size(), 3u);
  EXPECT_EQ(counting(0, sent), joined(files()));
}

// blockrec built with room for 8 blocks in a file: when a file is full, it
// is finished with a header claiming exactly what it holds and the next
// block begins the next file, whose name follows: capture.wav,
// capture_001.wav, ...
TEST_F(FilesByTime, AFullFileIsFollowedByTheNextWithTheNextBlock) {
  auto child = recording({}, {}, "blockrec_small_files");
  for (int i = 0; i < 20; ++i) board.send_block(numbered_payload(i));
  ASSERT_TRUE(board.wait_until_taken(5s));
  stop(*child);

  EXPECT_EQ((std::vector<std::string>{"capture_001.wav", "capture_002.wav"}), begun(*child));
  const std::vector<std::string> names = {"capture.wav", "capture_001.wav", "capture_002.wav"};
  const std::vector<std::size_t> held = {8, 8, 4};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto file = read_file(dir / names[i]);
    EXPECT_EQ(held[i] * 512, claimed_data_bytes(file)) << names[i];
    EXPECT_EQ(44 + held[i] * 512, file.size()) << names[i];
  }
  EXPECT_EQ(counting(0, 20), joined(names));
  EXPECT_EQ(std::string::npos, child->err().find("limit")) << child->err();
}

// What a recorder killed outright left in progress is finished by the next
// one with the pattern, before it records: every whole block that reached
// the disk is claimed, and the file is named; the new recording takes the
// next name.
TEST_F(FilesByTime, WhatAKilledRecorderLeftIsFinishedByTheNext) {
  auto killed = recording({"--split", "1h", "-o", "take.wav"}, clock_at("12:00:00"));
  int sent = 0;
  stream_for(board, 1200ms, &sent);
  ASSERT_TRUE(board.wait_until_taken(5s));
  killed->send_signal(SIGKILL);
  ASSERT_TRUE(killed->wait(5s));
  ASSERT_EQ((std::vector<std::string>{"take.wav.part"}), files(".part"));
  const std::size_t reached = (fs::file_size(dir / "take.wav.part") - 44) / 512;
  ASSERT_GE(reached, 1u);

  board.plug();  // fresh, so that the wait for a raw line waits for the new one
  auto next = recording({"--split", "1h", "-o", "take.wav"}, clock_at("12:00:00"));
  const std::string recovered = "Recovered take.wav with " + std::to_string(reached * 512) + " bytes of audio\n";
  ASSERT_TRUE(next->wait_for_stderr(recovered, 5s)) << next->err();
  board.send_block(numbered_payload(sent));
  ASSERT_TRUE(board.wait_until_taken(5s));
  stop(*next);

  EXPECT_EQ(recovered + "Recording into take_001.wav\nSaved take_001.wav with 512 bytes of audio\n", next->err());
  EXPECT_TRUE(files(".part").empty());
  EXPECT_EQ(counting(0, static_cast<int>(reached)), blocks_in("take.wav"));
  EXPECT_EQ(counting(sent, sent + 1), blocks_in("take_001.wav"));
}

// Two boards recorded into one folder under one pattern: at each switch
// both want the same name; the one that comes second takes the next, and
// neither touches the other's file, even at its start.
TEST_F(FilesByTime, TwoRecordersOfOnePatternTakeNamesOfTheirOwn) {
  const std::vector<std::string> options = {"--split", "1h", "-o", "take.wav"};
  auto first = recording(options, clock_at("12:00:00"));
  board.send_block(numbered_payload(0));
  ASSERT_TRUE(board.wait_until_taken(5s));
  PtyDevice other(dir / "ttyOTHER");
  std::vector<std::string> other_args = options;
  other_args.push_back(other.path());
  auto second = start("blockrec", other_args, clock_at("12:00:00"));
  ASSERT_TRUE(other.wait_until_raw(5s));
  EXPECT_FALSE(second->wait_for_stderr("Recovered", 200ms)) << "the first recorder's file was taken";
  for (int round = 0; round < 8; ++round) {
    board.send_block(numbered_payload(1 + round));
    other.send_block(numbered_payload(1000 + round));
    ASSERT_TRUE(board.wait_until_taken(5s));
    ASSERT_TRUE(other.wait_until_taken(5s));
    first->send_signal(SIGUSR1);
    second->send_signal(SIGUSR1);
  }
  stop(*first);
  stop(*second);

  EXPECT_TRUE(files(".part").empty());
  const auto mine = joined(begun(*first)), theirs = joined(begun(*second));
  std::vector<int> also_theirs;
  for (int i = 0; i < 8; ++i) also_theirs.push_back(1000 + i);
  EXPECT_EQ(counting(0, 9), mine);
  EXPECT_EQ(also_theirs, theirs);
  EXPECT_EQ(files().size(), begun(*first).size() + begun(*second).size()) << "every file is one recorder's";
}

// A file that cannot take its name (a folder is in the way) is not
// reported as saved: the failure is, and the file stays in progress with
// its audio, for the next recorder to finish.
TEST_F(FilesByTime, AFileThatCannotTakeItsNameIsNotReportedAsSaved) {
  auto child = recording({"--split", "1h", "-o", "take.wav"}, clock_at("12:00:00"));
  for (int i = 0; i < 3; ++i) board.send_block(numbered_payload(i));
  ASSERT_TRUE(board.wait_until_taken(5s));
  fs::create_directory(dir / "take.wav");
  child->send_signal(SIGINT);
  const auto status = child->wait(10s);
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(1, status->code);
  EXPECT_EQ("Recording into take.wav\nrename: File exists\n", child->err());
  EXPECT_EQ(counting(0, 3), blocks_in("take.wav.part"));
}


// What a killed recorder may have left under a name of the pattern, and
// what the next recorder makes of it before it records. A file is finished
// under its name only as the format that name asks for (.flac in any case:
// FLAC), and only when no other name shares it; otherwise it is left as it
// is, with a line that says why. A WAV file made whole is cut to its whole
// blocks, and is exactly as long as its header says.
enum class Left { torn_wav, dated_wav, flac, text, too_short };
enum class Becomes { left_alone, recovered, removed };

struct LeftCase {
  const char* name;
  const char* pattern;  // -o; the file left is its NAME.part
  Left content;
  bool linked;          // another name shares the file
  Becomes becomes;
  const char* line;     // all the next recorder says
};
void PrintTo(const LeftCase& c, std::ostream* os) { *os << c.name; }

class LeftFiles : public FilesByTime, public ::testing::WithParamInterface<LeftCase> {
 protected:
  static constexpr std::size_t kBlocks = 5;  // whole, in a WAV file left

  // The bytes of a file of `content`.
  std::vector<std::uint8_t> made(Left content) const {
    std::vector<Payload> blocks;
    for (std::size_t i = 0; i < kBlocks; ++i) blocks.push_back(numbered_payload(static_cast<int>(i)));
    std::vector<std::uint8_t> audio = concat(blocks);
    std::vector<std::uint8_t> bytes;
    switch (content) {
      case Left::torn_wav: {  // a checkpoint's header, more blocks since, the last one torn
        const WavHeader header = wav_header(2 * 512);
        bytes.assign(header.begin(), header.end());
        bytes.insert(bytes.end(), audio.begin(), audio.end());
        bytes.insert(bytes.end(), audio.begin(), audio.begin() + 300);
        return bytes;
      }
      case Left::dated_wav: {  // finished whole, not yet renamed
        const WavHeader header = wav_header(kBlocks * 512, kWavDateChunkSize);
        const WavDateChunk date = wav_date_chunk(1798200000);
        bytes.assign(header.begin(), header.end());
        bytes.insert(bytes.end(), audio.begin(), audio.end());
        bytes.insert(bytes.end(), date.begin(), date.end());
        return bytes;
      }
      case Left::flac: {
        std::ofstream(dir / "audio.raw", std::ios::binary)
            .write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size()));
        run_tool({TEST_FLAC, "--silent", "--force-raw-format", "--endian=little", "--sign=signed", "--channels=2",
                  "--bps=16", "--sample-rate=16000", "-o", dir / "audio.flac", dir / "audio.raw"});
        return read_file(dir / "audio.flac");
      }
      case Left::text: {
        const std::string text(2000, 'x');
        return {text.begin(), text.end()};
      }
      case Left::too_short: return {'R', 'I', 'F', 'F', 0, 0};
    }
    return bytes;
  }
};

TEST_P(LeftFiles, AreFinishedOnlyAsTheFormatTheirNameAsksFor) {
  const LeftCase& c = GetParam();
  const std::string left = std::string(c.pattern) + ".part";
  const std::vector<std::uint8_t> bytes = made(c.content);
  std::ofstream(dir / left, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (c.linked) fs::create_hard_link(dir / left, dir / "kept.wav");

  auto next = recording({"--split", "1h", "-o", c.pattern}, clock_at("12:00:00"));
  stop(*next);
  EXPECT_EQ(c.line, next->err());
  switch (c.becomes) {
    case Becomes::left_alone:
      EXPECT_EQ(bytes, read_file(dir / left)) << "touched";
      EXPECT_FALSE(fs::exists(dir / c.pattern));
      break;
    case Becomes::removed:
      EXPECT_FALSE(fs::exists(dir / left));
      EXPECT_FALSE(fs::exists(dir / c.pattern));
      break;
    case Becomes::recovered: {
      EXPECT_FALSE(fs::exists(dir / left));
      const auto file = read_file(dir / c.pattern);
      if (c.content == Left::flac) {
        EXPECT_EQ("fLaC", std::string(file.begin(), file.end()).substr(0, 4));
        break;
      }
      // Whole blocks, and a header that claims exactly the file: its RIFF
      // size all but the first 8 bytes, its data size the audio.
      const std::size_t trailer = c.content == Left::dated_wav ? kWavDateChunkSize : 0;
      ASSERT_EQ(44 + kBlocks * 512 + trailer, file.size());
      std::uint32_t riff_size = 0;
      for (std::size_t i = 8; i-- > 4;) riff_size = riff_size << 8 | file[i];
      EXPECT_EQ(file.size() - 8, riff_size);
      EXPECT_EQ(kBlocks * 512, claimed_data_bytes(file));
      EXPECT_EQ(counting(0, static_cast<int>(kBlocks)), blocks_in(c.pattern));
      if (trailer > 0) {
        EXPECT_EQ("LIST", std::string(file.end() - 46, file.end() - 42)) << "the date kept";
      }
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Contents, LeftFiles,
    ::testing::Values(
        LeftCase{"WavNamedFlac", "take.flac", Left::torn_wav, false, Becomes::left_alone,
                 "Left take.flac.part alone: it holds WAV audio, not FLAC\n"},
        LeftCase{"FlacNamedWav", "take.wav", Left::flac, false, Becomes::left_alone,
                 "Left take.wav.part alone: it holds FLAC audio, not WAV\n"},
        LeftCase{"NeitherWavNorFlac", "take.wav", Left::text, false, Becomes::left_alone,
                 "Left take.wav.part alone: it holds neither WAV nor FLAC audio\n"},
        LeftCase{"SharedWithAnotherName", "take.wav", Left::torn_wav, true, Becomes::left_alone,
                 "Left take.wav.part alone: it has another name too\n"},
        LeftCase{"WavWithATornLastBlock", "take.wav", Left::torn_wav, false, Becomes::recovered,
                 "Recovered take.wav with 2560 bytes of audio\n"},
        LeftCase{"WavFinishedButNotNamed", "take.wav", Left::dated_wav, false, Becomes::recovered,
                 "Recovered take.wav with 2560 bytes of audio\n"},
        LeftCase{"FlacNamedInUpperCase", "take.FLAC", Left::flac, false, Becomes::recovered,
                 "Recovered take.FLAC with 2560 bytes of audio\n"},
        LeftCase{"TooShortToHoldAudio", "take.flac", Left::too_short, false, Becomes::removed,
                 "Removed take.flac.part: it held no audio\n"}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
