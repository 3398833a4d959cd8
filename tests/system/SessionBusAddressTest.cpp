#include "system/SessionBusAddress.h"

#include "system/Spawn.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

/// Sets or unsets a variable for the length of a case.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name(name)
    {
        if (const char* old = std::getenv(name))
            saved = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable()
    {
        if (saved)
            ::setenv(name, saved->c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    const char* name;
    std::optional<std::string> saved;
};

std::optional<std::string> variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(SessionBusAddressTest, OnlyASessionWithoutAnyBusIsDisabled)
{
    QTemporaryDir withSocket, withoutSocket;
    const std::string socketPath = withSocket.filePath("bus").toStdString();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QFile(withoutSocket.filePath("bus")).open(QIODevice::WriteOnly); // a plain file is no bus

    const std::string disabled(SessionBusAddress::disabled);
    const struct {
        const char* what;
        std::optional<std::string> address;
        std::optional<std::string> runtime;
        bool hasBus;
        std::optional<std::string> addressAfter;
    } cases[] = {
        {"an address given", "unix:path=/run/user/1000/bus", std::nullopt, true,
         "unix:path=/run/user/1000/bus"},
        {"a user bus in the runtime folder, found by libdbus itself", std::nullopt,
         withSocket.path().toStdString(), true, std::nullopt},
        {"an empty address and a user bus", "", withSocket.path().toStdString(), true, ""},
        {"no address, a runtime folder without a bus", std::nullopt, withoutSocket.path().toStdString(),
         false, disabled},
        {"an empty address, no runtime folder", "", std::nullopt, false, disabled},
        {"a relative runtime folder", std::nullopt, "run", false, disabled},
        {"disabled already (a program we started ourselves)", disabled, std::nullopt, false, disabled},
    };
    for (const auto& c : cases) {
        ScopedVariable bus("DBUS_SESSION_BUS_ADDRESS", c.address);
        ScopedVariable runtime("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(SessionBusAddress::keepFromAutolaunching(), c.hasBus) << c.what;
        EXPECT_EQ(variable("DBUS_SESSION_BUS_ADDRESS"), c.addressAfter) << c.what;
    }
    ::close(listener);
}

TEST(SessionBusAddressTest, ProgramsWeStartDoNotInheritTheDisabledAddress)
{
    QTemporaryDir dir;
    const struct {
        const char* what;
        std::optional<std::string> address;
        std::string seen;
    } cases[] = {
        {"disabled for us", std::string(SessionBusAddress::disabled), "unset\n"},
        {"a real address", "unix:path=/tmp/some-bus", "unix:path=/tmp/some-bus\n"},
        {"none", std::nullopt, "unset\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        ScopedVariable bus("DBUS_SESSION_BUS_ADDRESS", c.address);
        const QString file = dir.filePath(QString::number(++n));
        const auto started = Spawn::start(
            "/bin/sh", {"-c", "echo \"${DBUS_SESSION_BUS_ADDRESS-unset}\" > '" + file.toStdString() + "'"});
        ASSERT_TRUE(std::holds_alternative<pid_t>(started)) << c.what;
        QFile seen(file);
        for (int i = 0; i < 200 && seen.size() == 0; ++i)
            ::usleep(10000);
        ASSERT_TRUE(seen.open(QIODevice::ReadOnly)) << c.what;
        EXPECT_EQ(seen.readAll().toStdString(), c.seen) << c.what;
    }
    EXPECT_TRUE(SessionBusAddress::isDisabledEntry("DBUS_SESSION_BUS_ADDRESS=disabled:"));
    EXPECT_FALSE(SessionBusAddress::isDisabledEntry("DBUS_SESSION_BUS_ADDRESS=disabled:x"));
    EXPECT_FALSE(SessionBusAddress::isDisabledEntry("XDBUS_SESSION_BUS_ADDRESS=disabled:"));
}

} // namespace
