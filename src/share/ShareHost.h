// ShareHost: what a share extension relies on from its host — the shared items and their providers,
// file operations on the group container, its own settings and location, application launch, the
// main queue — as seams, with the Linux settings file, launcher and main queue. Never decides what
// to deliver.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// One source of shared data, offering it under type identifiers.
class ItemProvider {
public:
    /// Receives the temporary file, or nothing; the file exists only while the handler runs.
    using FileHandler = std::function<void(std::optional<std::filesystem::path>)>;

    virtual ~ItemProvider() = default;
    /// The identifiers the provider offers, in its order.
    virtual std::vector<std::string> registeredTypeIdentifiers() const = 0;
    virtual bool hasItemConformingToTypeIdentifier(const std::string& type) const = 0;
    /// Calls handler once, on a thread of the provider's own, with a temporary copy of the data.
    virtual void loadFileRepresentation(const std::string& type, FileHandler handler) = 0;
};

/// One shared item: its providers in the sharing application's order.
struct ExtensionItem {
    std::vector<std::shared_ptr<ItemProvider>> attachments;

    bool operator==(const ExtensionItem&) const = default;
};

/// One share request: what was shared, and how to end it.
class ExtensionContext {
public:
    virtual ~ExtensionContext() = default;
    virtual std::vector<ExtensionItem> inputItems() const = 0;
    /// Ends the request with no returned items. Called once, on the main thread.
    virtual void completeRequest() = 0;
};

/// File operations on the app-group container.
class ShareFileManager {
public:
    virtual ~ShareFileManager() = default;
    /// The group's container directory, or nothing when the group is not available.
    virtual std::optional<std::filesystem::path> containerURL(const std::string& groupId) = 0;
    /// Creates dir and any missing parents; true when it then exists as a usable directory.
    virtual bool createDirectory(const std::filesystem::path& dir) = 0;
    /// Copies a file to a new name; fails when that name exists.
    virtual bool copyItem(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    /// Renames a file; fails when `to` exists.
    virtual bool moveItem(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    virtual bool removeItem(const std::filesystem::path& item) = 0;
};

/// The extension's own bundle: its settings and where it lies.
class ShareBundle {
public:
    virtual ~ShareBundle() = default;
    /// The string value of a key of the extension's settings, when there is one.
    virtual std::optional<std::string> infoValue(const std::string& key) const = 0;
    /// The extension's directory; inside the host application's bundle when installed there.
    virtual std::filesystem::path bundleURL() const = 0;
};

/// Starts applications.
class ShareWorkspace {
public:
    virtual ~ShareWorkspace() = default;
    /// Starts the application bundle at appURL with arguments; the outcome is not reported.
    virtual void openApplication(const std::filesystem::path& appURL,
                                 const std::vector<std::string>& arguments) = 0;
    /// Starts the application of an installed desktop entry (a desktop-file id such as
    /// "mirrowen.desktop") with arguments appended to its command, as the desktop would.
    virtual void openDesktopEntry(const std::string& desktopId,
                                  const std::vector<std::string>& arguments) = 0;
};

/// Everything ShareViewController reaches outside itself.
struct ShareSeams {
    std::shared_ptr<ExtensionContext> context; // null: no context, nothing shared
    std::shared_ptr<ShareFileManager> files;
    std::shared_ptr<ShareBundle> bundle;
    std::shared_ptr<ShareWorkspace> workspace;
    std::function<std::chrono::system_clock::time_point()> now;
    /// A fresh random UUID in canonical upper-case form.
    std::function<std::string()> newUUID;
    /// Runs work later on the main thread.
    std::function<void(std::function<void()>)> scheduleOnMain;
};

/// The settings file "Info.conf" (lines "key=value") in the extension's directory.
class InfoConfBundle : public ShareBundle {
public:
    /// Reads directory/Info.conf once; an unreadable file gives no settings.
    explicit InfoConfBundle(std::filesystem::path directory);

    std::optional<std::string> infoValue(const std::string& key) const override;
    std::filesystem::path bundleURL() const override { return directory; }

private:
    std::filesystem::path directory;
    std::map<std::string, std::string> values;
};

/// Starts applications as detached processes (in a session of their own, adopted by init) with no
/// inherited descriptors: `Name.app/Name`, or the command of a desktop entry in the XDG data
/// folders with a startup-notification id in DESKTOP_STARTUP_ID and XDG_ACTIVATION_TOKEN, so that
/// the window manager lets its window come forward. Never through a shell.
class DetachedLauncher : public ShareWorkspace {
public:
    void openApplication(const std::filesystem::path& appURL,
                         const std::vector<std::string>& arguments) override;
    /// An entry that is missing, unreadable or malformed, or a program that is not there or does
    /// not start, starts nothing and is told in one line on standard error.
    void openDesktopEntry(const std::string& desktopId, const std::vector<std::string>& arguments) override;
};

namespace ShareHost {

/// Settings from the text of an Info.conf: "key=value" lines, blanks around both trimmed;
/// empty lines, lines starting with '#' and lines without '=' are skipped; the first of a key wins.
std::map<std::string, std::string> parseInfo(std::string_view text);

/// The directory of the running executable, links resolved (never argv[0]).
std::filesystem::path executableDirectory();

/// A fresh random (version 4) UUID, 36 upper-case characters.
std::string newUUID();

/// Queues work on the application object's thread; needs a QCoreApplication.
void scheduleOnMain(std::function<void()> work);

} // namespace ShareHost
