// ShareItems: file and link providers for command-line arguments; MIME types through QMimeDatabase.
#include "share/ShareItems.h"

#include "share/ShareFiles.h"

#include <QByteArray>
#include <QFile>
#include <QMimeDatabase>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace {

struct MimeIdentifier {
    std::string_view mimeType; // canonical name, as QMimeDatabase reports it
    std::string_view identifier;
};

constexpr std::array<MimeIdentifier, 21> mimeIdentifiers{{
    {"application/pdf", "com.adobe.pdf"},
    {"application/zip", "public.zip-archive"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
     "org.openxmlformats.wordprocessingml.document"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
     "org.openxmlformats.spreadsheetml.sheet"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation",
     "org.openxmlformats.presentationml.presentation"},
    {"application/msword", "com.microsoft.word.doc"},
    {"application/vnd.ms-excel", "com.microsoft.excel.xls"},
    {"application/vnd.ms-powerpoint", "com.microsoft.powerpoint.ppt"},
    {"text/plain", "public.plain-text"},
    {"text/csv", "public.comma-separated-values-text"},
    {"text/markdown", "net.daringfireball.markdown"},
    {"application/rtf", "public.rtf"},
    {"image/png", "public.png"},
    {"image/jpeg", "public.jpeg"},
    {"image/heif", "public.heif"},
    {"image/gif", "com.compuserve.gif"},
    {"video/mp4", "public.mpeg-4"},
    {"video/quicktime", "com.apple.quicktime-movie"},
    {"audio/mpeg", "public.mp3"},
    {"audio/mp4", "public.mpeg-4-audio"},
    {"audio/x-wav", "com.microsoft.waveform-audio"},
}};

/// Identifiers every file conforms to besides its own.
constexpr std::array<std::string_view, 4> fileConformances{"public.data", "public.file-url", "public.item",
                                                           "public.content"};

/// The name of every delivery's temporary folder begins so.
constexpr std::string_view copyFolderPrefix = "mirrowen-share-";

/// Hands a temporary copy of `file` to the handler, then removes the copy.
void deliver(const fs::path& file, const ItemProvider::FileHandler& handler, ClaimedPaths& claims)
{
    std::optional<fs::path> temp;
    std::optional<std::string> dir;
    const fs::path name = file.filename();
    if (ShareFiles::isPlainComponent(name.native())) {
        dir = claims.makeDirectory((ShareItems::temporaryBase() / copyFolderPrefix).string() + "XXXXXX");
        if (dir && ShareFiles::copyFileExclusive(file, fs::path(*dir) / name, claims))
            temp = fs::path(*dir) / name;
    }
    try {
        handler(temp);
    } catch (...) {
        // A handler has nobody to report to; the copy is still cleaned up.
    }
    if (temp)
        claims.remove(temp->string());
    if (dir)
        claims.remove(*dir);
}

/// Runs the delivery on a thread of its own, as a platform provider answers on a queue of its own.
void deliverElsewhere(std::optional<fs::path> file, ItemProvider::FileHandler handler,
                      const std::shared_ptr<ShareDeliveries>& deliveries,
                      const std::shared_ptr<ClaimedPaths>& claims)
{
    auto work = [file = std::move(file), handler, deliveries, claims] {
        if (file)
            deliver(*file, handler, *claims);
        else
            handler(std::nullopt);
        deliveries->end();
    };
    deliveries->begin();
    try {
        std::thread(work).detach();
    } catch (...) {
        work(); // no thread to be had: answering here still beats never answering
    }
}

class FileProvider : public ItemProvider {
public:
    FileProvider(fs::path file, std::string identifier, std::shared_ptr<ShareDeliveries> deliveries,
                 std::shared_ptr<ClaimedPaths> claims)
        : file(std::move(file)), identifier(std::move(identifier)), deliveries(std::move(deliveries)),
          claims(std::move(claims))
    {
    }

    std::vector<std::string> registeredTypeIdentifiers() const override { return {identifier}; }

    bool hasItemConformingToTypeIdentifier(const std::string& type) const override
    {
        return type == identifier ||
               std::find(fileConformances.begin(), fileConformances.end(), type) != fileConformances.end();
    }

    void loadFileRepresentation(const std::string& type, FileHandler handler) override
    {
        deliverElsewhere(hasItemConformingToTypeIdentifier(type) ? std::optional(file) : std::nullopt,
                         std::move(handler), deliveries, claims);
    }

private:
    fs::path file;
    std::string identifier;
    std::shared_ptr<ShareDeliveries> deliveries;
    std::shared_ptr<ClaimedPaths> claims;
};

/// A link: it names something but holds no data to deliver.
class LinkProvider : public ItemProvider {
public:
    explicit LinkProvider(std::shared_ptr<ShareDeliveries> deliveries) : deliveries(std::move(deliveries)) {}

    std::vector<std::string> registeredTypeIdentifiers() const override { return {"public.url"}; }
    bool hasItemConformingToTypeIdentifier(const std::string& type) const override
    {
        return type == "public.url";
    }
    void loadFileRepresentation(const std::string&, FileHandler handler) override
    {
        deliverElsewhere(std::nullopt, std::move(handler), deliveries, nullptr);
    }

private:
    std::shared_ptr<ShareDeliveries> deliveries;
};

/// The local file an argument names, or nothing for a URL that is not a file on this host.
std::optional<fs::path> localFile(const std::string& argument)
{
    const auto asPath = [&] {
        std::error_code error;
        const fs::path path = fs::absolute(argument, error);
        return error ? fs::path() : path;
    };
    struct stat st {};
    // Paths first: a file name may well contain a colon and look like a URL.
    if (argument.starts_with('/') || stat(argument.c_str(), &st) == 0)
        return asPath();
    const QUrl url(QString::fromUtf8(argument.data(), static_cast<qsizetype>(argument.size())));
    if (url.scheme().isEmpty())
        return asPath();
    if (url.scheme() != QLatin1String("file") ||
        !(url.host().isEmpty() || url.host() == QLatin1String("localhost")))
        return std::nullopt;
    // Decoded to bytes, not through QString: Linux file names need not be UTF-8.
    return fs::path(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString());
}

std::string typeIdentifierForFile(const fs::path& file)
{
    const QMimeDatabase db;
    const QString name = QFile::decodeName(QByteArray::fromStdString(file.native()));
    struct stat st {};
    // Content is looked at only in regular files: reading a named pipe could block for ever.
    const bool regular = stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const QMimeType type =
        regular ? db.mimeTypeForFile(name) : db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    return ShareItems::typeIdentifierForMimeType(type.name().toStdString());
}

} // namespace

void ShareDeliveries::begin()
{
    const std::lock_guard lock(mutex);
    ++running;
}

void ShareDeliveries::end()
{
    const std::lock_guard lock(mutex);
    if (--running == 0)
        idle.notify_all();
}

bool ShareDeliveries::waitUntilIdle(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex);
    return idle.wait_for(lock, limit, [this] { return running == 0; });
}

CommandLineContext::CommandLineContext(std::vector<ExtensionItem> items, std::function<void()> onComplete)
    : items(std::move(items)), onComplete(std::move(onComplete))
{
}

void CommandLineContext::completeRequest()
{
    if (onComplete)
        onComplete();
}

std::string ShareItems::typeIdentifierForMimeType(const std::string& mimeType)
{
    const QMimeType type = QMimeDatabase().mimeTypeForName(QString::fromStdString(mimeType));
    const std::string canonical = type.isValid() ? type.name().toStdString() : mimeType;
    for (const auto& entry : mimeIdentifiers)
        if (entry.mimeType == canonical)
            return std::string(entry.identifier);
    return "public.data";
}

std::vector<ExtensionItem> ShareItems::itemsForArguments(const std::vector<std::string>& arguments,
                                                         std::shared_ptr<ShareDeliveries> deliveries,
                                                         std::shared_ptr<ClaimedPaths> claims)
{
    std::vector<ExtensionItem> items;
    for (const auto& argument : arguments) {
        std::shared_ptr<ItemProvider> provider;
        if (const auto file = localFile(argument))
            provider =
                std::make_shared<FileProvider>(*file, typeIdentifierForFile(*file), deliveries, claims);
        else
            provider = std::make_shared<LinkProvider>(deliveries);
        items.push_back({{provider}});
    }
    return items;
}

fs::path ShareItems::temporaryBase()
{
    struct stat st {};
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && fs::path(runtime).is_absolute() && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode))
        return runtime;
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    return error ? fs::path("/tmp") : temp;
}

void ShareItems::sweepAbandonedCopies()
{
    Claims::sweep(temporaryBase().string(), {copyFolderPrefix}, Claims::Kind::directory);
}
