// ShareViewController: takes the first shared file it can obtain into the app-group inbox under a
// unique, readable name and starts the host application. Shows nothing and reports nothing; every
// platform call goes through its ShareSeams.
#pragma once

#include "share/ShareHost.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class ShareViewController : public std::enable_shared_from_this<ShareViewController> {
public:
    /// How long one file representation is waited for.
    static constexpr std::chrono::milliseconds defaultAttemptTimeout{std::chrono::seconds(25)};

    /// Shared ownership: a provider that answers after its wait ended still uses the controller.
    static std::shared_ptr<ShareViewController>
    make(ShareSeams seams, std::chrono::milliseconds attemptTimeout = defaultAttemptTimeout);
    ~ShareViewController(); // waits for the ingest worker
    ShareViewController(const ShareViewController&) = delete;
    ShareViewController& operator=(const ShareViewController&) = delete;

    /// Starts the ingest on a background worker and returns at once. The request is completed on
    /// the main thread when the ingest ends, whatever it found. Only the first call counts.
    void viewDidLoad();

    /// The readable part of a staged name, from the delivered temporary file's name and the
    /// provider's identifiers: never empty, never "." or "..", no "~" or "/", short enough that the
    /// staged name stays one file name.
    std::string sanitizedShareName(const std::filesystem::path& temp,
                                   const std::vector<std::string>& ids) const;

    /// The file extension (without the dot) for a type identifier, exact case; nothing when unknown.
    static std::optional<std::string> extFromUTI(std::string_view identifier);

    /// Marks a provider's data as a zip archive; also what is asked of it, in this order.
    static constexpr std::array<std::string_view, 2> zipIdentifiers{"public.zip-archive",
                                                                    "com.pkware.zip-archive"};
    /// Too general to ask for by name.
    static constexpr std::array<std::string_view, 5> genericIdentifiers{
        "public.data", "public.file-url", "public.url", "public.item", "public.content"};
    /// A staged name is "share-" + UUID + "~" + display name; a file name holds at most 255 bytes.
    static constexpr size_t maxDisplayNameBytes = 255 - (6 + 36 + 1);

private:
    ShareViewController(ShareSeams seams, std::chrono::milliseconds attemptTimeout);

    void ingest();
    /// The ingest's search; returns when a file reached "Inbox/Ready" or nothing is left to try.
    void deliverFirstFile();
    std::optional<std::filesystem::path> copyIntoStaging(const std::shared_ptr<ItemProvider>& provider,
                                                         const std::string& type,
                                                         const std::filesystem::path& staging, bool isZip,
                                                         const std::vector<std::string>& typeIdentifiers);
    std::string groupId() const;
    void openHostAppQuietly();

    /// The extension of a last path component: after its last dot, unless that dot begins it.
    static std::string pathExtension(const std::string& lastComponent);

    ShareSeams seams;
    std::chrono::milliseconds attemptTimeout;
    std::thread worker;
};
