#pragma once
// A running child's text output, line by line, as it comes: what the skill
// scripts and the WhatsApp login show in the interface while they run.
//
// A line ends at a line feed; the line feed and a carriage return just before
// it are dropped, and a last piece without a line feed still counts. A line
// longer than 64 KiB is cut (LineReader). A line that is not UTF-8 is skipped
// and reading goes on with the next one, so one stray binary line never hides
// the rest of the output.
#include <cstddef>
#include <functional>
#include <string>

namespace mossling {

class ChildProcess;

// Which pipe a line came from.
enum class OutputPipe { out, err };

inline const char* pipe_name(OutputPipe pipe) { return pipe == OutputPipe::out ? "stdout" : "stderr"; }

// Reads `fd` to its end, handing each line to `on_line`; the number of lines
// handed on.
std::size_t read_text_lines(int fd, const std::function<void(std::string&)>& on_line);

// Reads the child's standard output and standard error side by side (two
// threads, standard output's first) until both end; returns then. Each pipe's
// lines reach `on_line` in their order, one at a time per pipe (the two pipes
// interleave as they happen), and its line count reaches `on_end` when it
// ends. Takes the pipes out of the child; a pipe it does not have counts as
// empty.
void relay_child_output(ChildProcess& child,
                        const std::function<void(OutputPipe, std::string&)>& on_line,
                        const std::function<void(OutputPipe, std::size_t)>& on_end = {});

}  // namespace mossling
