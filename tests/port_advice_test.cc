// What a program says to do when its board's port does not open: a missing
// device names itself and the fixes, a refused one the group that owns its
// node (as this system names it), and other failures say nothing more than
// their own line.
#include "port_advice.h"

#include <errno.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "board_fixture.h"

namespace {

using namespace std::chrono_literals;

// A group that is not the test's own, when this system has one by name.
const group* other_group() {
  for (const char* name : {"dialout", "tty", "nogroup", "users"}) {
    if (const group* g = getgrnam(name); g != nullptr && g->gr_gid != getgid()) return g;
  }
  return nullptr;
}

std::string refused(const std::string& path, const std::string& group) {
  return path + " belongs to group " + group + ": add yourself to it (sudo adduser $USER " + group +
         ", then log in again), or let the udev rule give the board to the user at the seat (" + kUdevRulePath + ")";
}

TEST(PortAdvice, AMissingDeviceSaysWhatToPlugOrGive) {
  EXPECT_EQ("No /dev/ttyESP32_A: plug the board in, give its device (blockpipe /dev/ttyACM0), or see the udev rule"
            " that names it (" + std::string(kUdevRulePath) + ")",
            port_advice(PortFailure{"open", ENOENT}, "blockpipe", "/dev/ttyESP32_A"));
}

// The group is the node's own, looked up here: by name, or by number when
// this system has no name for it.
TEST(PortAdvice, ARefusedDeviceNamesTheGroupThatOwnsItsNode) {
  const group* g = other_group();
  if (g == nullptr) GTEST_SKIP() << "no second group here";
  const std::string name = g->gr_name;
  const gid_t gid = g->gr_gid;
  TempDir dir;
  const std::string node = dir / "ttyACM0";
  std::ofstream(node) << "";
  if (chown(node.c_str(), static_cast<uid_t>(-1), gid) != 0) GTEST_SKIP() << "cannot give the node away";
  EXPECT_EQ(refused(node, name), port_advice(PortFailure{"open", EACCES}, "blockrec", node.c_str()));

  gid_t unnamed = 54321;
  while (getgrgid(unnamed) != nullptr) ++unnamed;
  ASSERT_EQ(0, chown(node.c_str(), static_cast<uid_t>(-1), unnamed));
  EXPECT_EQ(refused(node, std::to_string(unnamed)), port_advice(PortFailure{"open", EACCES}, "blockrec", node.c_str()));
}

TEST(PortAdvice, OtherFailuresHaveNone) {
  for (const PortFailure why : {PortFailure{"open", ENXIO}, PortFailure{"open", ENODEV}, PortFailure{"open", EBUSY},
                                PortFailure{"tcgetattr", ENOTTY}, PortFailure{"flock", EWOULDBLOCK},
                                PortFailure{"tcsetattr", EIO}}) {
    EXPECT_EQ("", port_advice(why, "blockpipe", "/dev/ttyACM0")) << why.call << " " << why.error;
  }
}

// A user outside the node's group, as a desktop user is outside dialout:
// blockpipe run as nobody is refused the board, and says so once, with
// the group and the rule, however long it waits.
TEST(PortAdviceAsAUser, ARefusedBoardIsSaidOnceWithItsGroup) {
  const group* g = other_group();
  if (geteuid() != 0 || g == nullptr || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root, setpriv and a second group";
  }
  TempDir dir;
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  PtyDevice board(dir / "ttyBOARD");
  ASSERT_EQ(0, chown(board.slave_path().c_str(), 0, g->gr_gid));
  ASSERT_EQ(0, chmod(board.slave_path().c_str(), 0660));
  Launch launch;
  launch.args = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  for (const std::string& word : program("blockpipe")) launch.args.push_back(word);
  launch.args.push_back(board.path());
  ChildProcess child(launch);
  ASSERT_TRUE(child.wait_for_stderr("Waiting for device", 10s)) << child.err();
  child.collect_for(4500ms);  // two tries more
  EXPECT_EQ("open: Permission denied\n" + refused(board.path(), g->gr_name) + "\nWaiting for device " + board.path() +
                "...\n",
            child.err());
}

// A node caught as it comes back, before udev has given it its group and
// mode, refuses a user for a moment: that refusal, met only by the try the
// node's news brought, is no word on the board, and is not said; the try
// that the next news brings opens it. (Here the name first leads to a node
// that is root's alone, and is then moved to the board's, as udev moves
// its links in.)
TEST(PortAdviceAsAUser, ARefusalForAMomentAsTheNodeComesBackIsNotSaid) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  TempDir dir;
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  PtyDevice board(dir / "ttyBOARD");
  ASSERT_EQ(0, chmod(board.slave_path().c_str(), 0666));
  const std::string roots = dir / "roots-alone";
  std::ofstream(roots) << "";
  ASSERT_EQ(0, chmod(roots.c_str(), 0600));
  const std::string node = dir / "ttyNODE";
  Launch launch;
  launch.args = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  for (const std::string& word : program("blockpipe")) launch.args.push_back(word);
  launch.args.push_back(node);
  ChildProcess child(launch);
  ASSERT_TRUE(child.wait_for_stderr("Waiting for device", 10s)) << child.err();
  std::filesystem::create_symlink(roots, node);
  std::this_thread::sleep_for(300ms);
  std::filesystem::create_symlink(board.slave_path(), dir / "new-link");
  std::filesystem::rename(dir / "new-link", node);
  ASSERT_TRUE(child.wait_for_stderr("Connected to " + node + " after ", 5s)) << child.err();
  const std::string said =
      "open: No such file or directory\n" + missing_device_advice("blockpipe", node) + "Waiting for device " + node +
      "...\n";
  EXPECT_EQ(said, child.err().substr(0, said.size()));
  EXPECT_EQ(std::string::npos, child.err().find("Permission denied")) << child.err();
}

}  // namespace
