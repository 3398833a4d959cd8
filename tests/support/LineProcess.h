// LineProcess: a program that a test talks to line by line over its standard input and output
// (its standard error goes to a file), in a process group of its own.
#pragma once

#include "support/Process.h"

#include <optional>
#include <string>
#include <vector>

class LineProcess {
public:
    LineProcess(const std::string& program, const std::vector<std::string>& arguments,
                const ProcessOptions& options, const std::string& errPath);
    ~LineProcess(); // stops it
    LineProcess(const LineProcess&) = delete;
    LineProcess& operator=(const LineProcess&) = delete;

    bool running();
    /// Writes line and a newline to its standard input.
    bool send(const std::string& line);
    /// The next line it prints (without the newline), or nothing when it ends or stays silent
    /// for timeoutMs.
    std::optional<std::string> readLine(int timeoutMs);
    /// Closes its input, then SIGTERM, then SIGKILL for it and whatever it started in its group;
    /// reaps it.
    void stop();
    /// SIGKILL for it alone, as a crash ends it (what it started stays until stop()); reaps it.
    void killOutright();

private:
    int processId = -1;
    /// Its process group, kept once it was killed outright, for stop() to end what it started.
    int orphanedGroup = -1;
    int input = -1;
    int output = -1;
    std::string pending;
};
