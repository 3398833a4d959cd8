// Outcome: the program's error line, written whole in one write where the kernel allows.
#include "overlay/Outcome.h"

#include "system/Files.h"

#include <string>
#include <unistd.h>

void shotStderr(std::string_view message)
{
    std::string line = "MirrowenShot: ";
    line += message;
    line += '\n';
    Files::writeAll(STDERR_FILENO, line.data(), line.size());
}
