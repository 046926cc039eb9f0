/*
 * Tests the platform fs wrapper on a small tree of a file, a folder and three links, rebuilt for
 * every case. Operations runs each case as a lambda that turns the answer, and for changing calls
 * what is left afterwards, into one string compared with an expected text. Errors are compared by
 * their system message text. SameTextAsStdFilesystem checks that join, the make_directories errors
 * and system_temp_dir agree with std::filesystem. The last two tests check that remove_tree
 * removes links without following them and that it stops at the first failure.
 */
#include "platform/fs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/paths.h"
#include "support/fake_tools.h"
#include "support/matchers.h"

namespace tessary::platform {
namespace {
namespace sfs = std::filesystem;
using test::TempDir;
using test::read_file;
using test::write_file;
using test::HasError;
using test::IsOk;

// Short names used in the expected strings; "?" only for a value outside the listed enumerators.
std::string type_name(fs::FileType t) {
  switch (t) {
    case fs::FileType::not_found: return "none";
    case fs::FileType::regular: return "file";
    case fs::FileType::directory: return "dir";
    case fs::FileType::symlink: return "link";
    case fs::FileType::other: return "other";
  }
  return "?";
}

// Turns success and failure into one string, so both kinds of answer compare the same way.
std::string text(const Status& s) { return s.ok() ? "ok" : s.error().message; }

// The tree every case starts from:
//   f (3 bytes)   d/   d/x   ln-dir → d   ln-file → f   ln-none → missing
struct Tree {
  TempDir tmp;
  // Initialised after tmp because it is declared after it, so the temporary folder already exists.
  std::string root = tmp.path().string();
  Tree() {
    write_file(tmp.path() / "f", "abc");
    sfs::create_directories(tmp.path() / "d");
    write_file(tmp.path() / "d" / "x", "x");
    // Link targets are relative, so they resolve inside the temporary folder; "missing" is never
    // created, which leaves ln-none dangling.
    sfs::create_directory_symlink("d", tmp.path() / "ln-dir");
    sfs::create_symlink("f", tmp.path() / "ln-file");
    sfs::create_symlink("missing", tmp.path() / "ln-none");
  }
  // An empty relative path means the root itself; the case that removes the whole tree uses this.
  std::string at(const std::string& rel) const { return rel.empty() ? root : fs::join(root, rel); }
  std::string type(const std::string& rel) const {
    const auto st = fs::status(at(rel));
    // A failed status becomes its message inside the compared string. A path that is not there,
    // even below a file, reports the type not_found instead of an error.
    return st.ok() ? type_name(st->type) : st.error().message;
  }
};

// Every operation of the module on the same small tree: the answer and, where the
// operation changes something, what is there afterwards.
TEST(FileSystem, Operations) {
  struct Case {
    const char* what;
    std::function<std::string(Tree&)> run;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"status of a file, with its size",
       [](Tree& t) {
         const auto st = fs::status(t.at("f"));
         return type_name(st->type) + " " + std::to_string(st->size);
       },
       "file 3"},
      {"status of a folder", [](Tree& t) { return t.type("d"); }, "dir"},
      {"status of a link to a folder is the link", [](Tree& t) { return t.type("ln-dir"); }, "link"},
      {"status of a dangling link", [](Tree& t) { return t.type("ln-none"); }, "link"},
      {"status of nothing", [](Tree& t) { return t.type("missing"); }, "none"},
      {"status below a file", [](Tree& t) { return t.type("f/x"); }, "none"},
      {"status carries owner and permission bits",
       [](Tree& t) {
         ::chmod(t.at("f").c_str(), 0640);
         const auto st = fs::status(t.at("f"));
         // The mode must equal 0640 exactly after the chmod, so it holds the permission bits
         // without file-type bits; the owner comparison shows as "1".
         return std::to_string(st->mode) + " " + std::to_string(st->owner == ::geteuid());
       },
       std::to_string(0640) + " 1"},

      {"make_directories with missing parents",
       [](Tree& t) {
         const std::string done = text(fs::make_directories(t.at("a/b/c")));
         return done + " " + t.type("a/b/c");
       }, "ok dir"},
      {"make_directories with a trailing separator",
       [](Tree& t) {
         const std::string done = text(fs::make_directories(t.at("a/b/")));
         return done + " " + t.type("a/b");
       }, "ok dir"},
      {"make_directories on a folder", [](Tree& t) { return text(fs::make_directories(t.at("d"))); }, "ok"},
      {"make_directories on a link to a folder",
       [](Tree& t) { return text(fs::make_directories(t.at("ln-dir"))); }, "ok"},
      {"make_directories on a file", [](Tree& t) { return text(fs::make_directories(t.at("f"))); },
       "Not a directory"},
      {"make_directories below a file", [](Tree& t) { return text(fs::make_directories(t.at("f/a/b"))); },
       "Not a directory"},
      {"make_directories of nothing", [](Tree&) { return text(fs::make_directories("")); },
       "Invalid argument"},

      {"remove_tree of a folder",
       [](Tree& t) {
         const std::string done = text(fs::remove_tree(t.at("d")));
         // Removing d leaves ln-dir behind as a link, now dangling.
         return done + " " + t.type("d") + " " + t.type("ln-dir");
       },
       "ok none link"},
      {"remove_tree of a file", [](Tree& t) {
         const std::string done = text(fs::remove_tree(t.at("f")));
         return done + " " + t.type("f");
       },
       "ok none"},
      {"remove_tree of nothing", [](Tree& t) { return text(fs::remove_tree(t.at("missing"))); }, "ok"},
      {"remove_tree of a dangling link",
       [](Tree& t) {
         // The dangling link itself is removed; its target was never there.
         const std::string done = text(fs::remove_tree(t.at("ln-none")));
         return done + " " + t.type("ln-none");
       }, "ok none"},
      {"remove_tree of the whole tree",
       [](Tree& t) {
         const std::string done = text(fs::remove_tree(t.root));
         return done + " " + t.type("");
       }, "ok none"},

      {"list_directory: sorted, links as links",
       [](Tree& t) {
         std::string out;
         // Entries come sorted by name, and links are reported as links even when they point to a
         // folder or file.
         const auto listing = fs::list_directory(t.root);
         for (const auto& e : *listing) out += e.name + ":" + type_name(e.type) + " ";
         return out;
       },
       "d:dir f:file ln-dir:link ln-file:link ln-none:link "},
      {"list_directory through a link to a folder",
       [](Tree& t) { return fs::list_directory(t.at("ln-dir"))->front().name; }, "x"},
      {"list_directory of a file", [](Tree& t) { return fs::list_directory(t.at("f")).error().message; },
       "Not a directory"},
      {"list_directory of nothing",
       [](Tree& t) { return fs::list_directory(t.at("missing")).error().message; },
       "No such file or directory"},

      {"file_size of a file", [](Tree& t) { return std::to_string(*fs::file_size(t.at("f"))); }, "3"},
      {"file_size through a link", [](Tree& t) { return std::to_string(*fs::file_size(t.at("ln-file"))); },
       "3"},
      {"file_size of a folder", [](Tree& t) { return fs::file_size(t.at("d")).error().message; },
       "Is a directory"},
      {"file_size of nothing", [](Tree& t) { return fs::file_size(t.at("missing")).error().message; },
       "No such file or directory"},

      {"create_new_file makes a private file",
       [](Tree& t) {
         std::FILE* f = fs::create_new_file(t.at("new"));
         const bool made = f != nullptr;
         if (f) std::fclose(f);
         // The new file is expected with mode 0600.
         return std::to_string(made) + " " + std::to_string(fs::status(t.at("new"))->mode);
       },
       "1 " + std::to_string(0600)},
      {"create_new_file over a file",
       [](Tree& t) { return std::to_string(fs::create_new_file(t.at("f")) == nullptr && errno == EEXIST); },
       "1"},
      {"create_new_file over a dangling link creates nothing at its target",
       [](Tree& t) {
         // An existing name is refused with EEXIST even when it is a dangling link, and nothing is
         // created at the link's target.
         const bool refused = fs::create_new_file(t.at("ln-none")) == nullptr && errno == EEXIST;
         return std::to_string(refused) + " " + t.type("missing");
       },
       "1 none"},
      {"open_for_write truncates",
       [](Tree& t) {
         // The file held three bytes before this; opening it for writing must leave it empty.
         std::FILE* f = fs::open_for_write(t.at("f"));
         std::fclose(f);
         return std::to_string(*fs::file_size(t.at("f")));
       },
       "0"},
  };
  for (const Case& c : cases) {
    // A fresh tree per case keeps removals and writes from one case out of the next.
    Tree tree;
    EXPECT_EQ(c.run(tree), c.expected) << c.what;
  }
}

// The paths and error texts that used to come from std::filesystem come out the same.
TEST(FileSystem, SameTextAsStdFilesystem) {
  // Each pair is checked against std::filesystem's path append: an absolute second part such as
  // "/b" replaces the base, and a base already ending in a separator, as in "a//", gets no extra
  // one.
  for (const auto& [base, name] : std::vector<std::pair<std::string, std::string>>{
           {"", "a"}, {"a", "b"}, {"a/", "b"}, {"/", "b"}, {"a", "/b"}, {"/tmp/x", "cc-switch.dmg"},
           {"a//", "b"}, {"a", "b/c"}}) {
    EXPECT_EQ(fs::join(base, name), (sfs::path(base) / name).string()) << base << " + " << name;
  }

  for (const char* rel : {"f", "f/a/b", "d", "ln-dir", "new/a"}) {
    Tree tree;
    Tree twin;
    std::error_code ec;
    // A twin tree gets std::filesystem's own attempt on the same path, and its error text, or
    // "ok", is the expected answer.
    sfs::create_directories(twin.at(rel), ec);
    EXPECT_EQ(text(fs::make_directories(tree.at(rel))), ec ? ec.message() : "ok") << rel;
  }

  // The per-user temporary folder: TMPDIR, TMP, TEMP, TEMPDIR, when it is a folder; else /tmp.
  Tree tree;
  // TMPDIR is saved here and put back after the loop so later tests see the environment they
  // started with.
  const char* saved = std::getenv("TMPDIR");
  const std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;
  // A folder, a regular file, an empty value and a missing path: wherever std::filesystem reports
  // an error, system_temp_dir must answer /tmp instead.
  for (const std::string& value : {tree.at("d"), tree.at("f"), std::string(), tree.at("missing")}) {
    ::setenv("TMPDIR", value.c_str(), 1);
    std::error_code ec;
    const auto expected = sfs::temp_directory_path(ec);
    EXPECT_EQ(system_temp_dir(), ec ? "/tmp" : expected.string()) << value;
  }
  if (keep) ::setenv("TMPDIR", keep->c_str(), 1);
  else ::unsetenv("TMPDIR");
}

// A link anywhere in a removed tree goes, its target stays: links to folders and files
// outside, a link as the root itself, and links several levels down.
TEST(FileSystem, RemoveTreeNeverFollowsLinks) {
  TempDir tmp;
  const sfs::path outside = tmp.path() / "outside";
  sfs::create_directories(outside / "keep");
  write_file(outside / "keep" / "precious", "1");
  write_file(outside / "file", "2");

  const sfs::path tree = tmp.path() / "tree";
  sfs::create_directories(tree / "a" / "b" / "c");
  write_file(tree / "a" / "b" / "c" / "leaf", "x");
  // Links to a folder and a file outside the tree, plus one to a folder three levels down.
  sfs::create_directory_symlink(outside, tree / "to-dir");
  sfs::create_symlink(outside / "file", tree / "to-file");
  sfs::create_directory_symlink(outside / "keep", tree / "a" / "b" / "c" / "deep-dir");
  sfs::create_symlink("../../../../outside/file", tree / "a" / "b" / "relative");

  const sfs::path root_link = tmp.path() / "root-link";
  sfs::create_directory_symlink(outside, root_link);

  // The root is itself a link to a folder: only the link may go. symlink_status looks at the link
  // rather than its target, so this checks that the link is gone.
  EXPECT_THAT(fs::remove_tree(root_link.string()), IsOk());
  EXPECT_FALSE(sfs::exists(sfs::symlink_status(root_link)));
  EXPECT_THAT(fs::remove_tree(tree.string()), IsOk());
  EXPECT_FALSE(sfs::exists(sfs::symlink_status(tree)));

  // The targets outside the tree still hold their contents.
  EXPECT_EQ(read_file(outside / "keep" / "precious"), "1");
  EXPECT_EQ(read_file(outside / "file"), "2");
}

// A folder the walk cannot enter stops the removal with the system's text and leaves the
// rest of the tree where it was.
TEST(FileSystem, RemoveTreeStopsAtTheFirstFailure) {
  // The superuser can remove entries despite the permission bits, so this test cannot fail the way
  // it needs to.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir tmp;
  const sfs::path tree = tmp.path() / "tree";
  sfs::create_directories(tree / "locked" / "inner");
  // Without write permission on locked, its entry inner cannot be removed, so the removal fails
  // there.
  sfs::permissions(tree / "locked", sfs::perms::owner_read | sfs::perms::owner_exec);
  const Status removed = fs::remove_tree(tree.string());
  // Permissions are restored before the checks so the temporary folder can still be deleted
  // afterwards.
  sfs::permissions(tree / "locked", sfs::perms::owner_all);
  EXPECT_THAT(removed, HasError("Permission denied"));
  // The entry that could not be removed is still there.
  EXPECT_TRUE(sfs::exists(tree / "locked" / "inner"));
}

}  // namespace
}  // namespace tessary::platform
