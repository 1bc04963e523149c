#pragma once

// The desktop's file chooser for the file job: zenity, or kdialog where
// zenity is missing, started directly (no shell) with the job's title, its
// one filter and the suggested name, and read back from its output. No
// chooser program, or one that ends without a path, counts as closed.

#include "player-kit/file/file_job.hpp"

namespace velloran::player_kit {

// The programs are looked up on PATH when the chooser is asked.
FileChooser system_file_chooser();

// The argument vectors, for the tests.
std::vector<std::string> zenity_arguments(const ChooserRequest& request);
std::vector<std::string> kdialog_arguments(const ChooserRequest& request);

}  // namespace velloran::player_kit
