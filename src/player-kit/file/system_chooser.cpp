/*
 * Asks the user for a path by running zenity, or kdialog if zenity did not start, and reads the
 * answer from the program's standard output. run_chooser spawns the program, collects its output
 * and waits for its exit; path_of turns that into a path or nothing. The call blocks until the
 * dialog program ends.
 */
#include "player-kit/file/system_chooser.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velloran::player_kit {

namespace {

std::string patterns_of(const ChooserFilter& filter) {
  std::string out;
  for (const std::string& extension : filter.extensions) {
    if (!out.empty()) out += ' ';
    out += fmt::format("*.{}", extension);
  }
  return out;
}

// The defaults describe a program that was never spawned. status is the raw value from waitpid and
// needs the W macros.
struct Run {
  bool started = false;
  int status = -1;
  std::string output;
};

// posix_spawnp with the arguments as they are: nothing passes through a
// shell, so no title or name can turn into a command.
Run run_chooser(const std::vector<std::string>& arguments) {
  Run run;
  int pipe_fds[2];
  // O_CLOEXEC keeps the pipe's own descriptors out of the child. The copy that adddup2 makes on
  // standard output lacks the flag and stays open.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  // The pointers borrow from arguments, which must stay unchanged until the spawn returns.
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return run;
  }
  // The read loop ends when the last write end closes. That is why the parent closed its own
  // above; with it open, read would wait forever.
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  // Waiting comes after the output is drained, since a child blocked on a full pipe would never
  // exit. Reaping it also avoids leaving a zombie.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // posix_spawnp reports a missing program through the child's exit 127.
  run.started = !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
  run.status = status;
  return run;
}

std::optional<std::filesystem::path> path_of(const Run& run) {
  // A cancelled dialog exits with a nonzero status and so yields no path.
  if (!run.started || !WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) return std::nullopt;
  std::string text = run.output;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // A newline left after trimming the end means more than one line, which is not taken for a
  // single path.
  if (text.empty() || text.find('\n') != std::string::npos) return std::nullopt;
  return std::filesystem::path(text);
}

}  // namespace

std::vector<std::string> zenity_arguments(const ChooserRequest& request) {
  std::vector<std::string> a = {"zenity", "--file-selection", fmt::format("--title={}", request.title)};
  if (request.save) a.push_back("--save");
  if (request.suggested_name) a.push_back(fmt::format("--filename={}", *request.suggested_name));
  for (const ChooserFilter& filter : request.filters) {
    // A filter for wav reads "wav | *.wav" here and "wav (*.wav)" for kdialog, which takes all
    // filters in one argument, a line each.
    a.push_back(fmt::format("--file-filter={} | {}", filter.name, patterns_of(filter)));
  }
  return a;
}

std::vector<std::string> kdialog_arguments(const ChooserRequest& request) {
  std::string filters;
  for (const ChooserFilter& filter : request.filters) {
    if (!filters.empty()) filters += '\n';
    filters += fmt::format("{} ({})", filter.name, patterns_of(filter));
  }
  return {"kdialog", "--title", request.title, request.save ? "--getsavefilename" : "--getopenfilename",
          request.suggested_name.value_or("."), filters};
}

FileChooser system_file_chooser() {
  return [](const ChooserRequest& request) -> std::optional<std::filesystem::path> {
    const Run zenity = run_chooser(zenity_arguments(request));
    // A cancelled zenity still counts as started, so the user is not shown a second dialog.
    if (zenity.started) return path_of(zenity);
    return path_of(run_chooser(kdialog_arguments(request)));
  };
}

}  // namespace velloran::player_kit
