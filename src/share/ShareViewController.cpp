// ShareViewController: the ingest on its worker, one file representation at a time, and the
// launch of the host application.
#include "share/ShareViewController.h"

#include <algorithm>
#include <atomic>
#include <semaphore>

namespace fs = std::filesystem;

namespace {

bool contains(const auto& set, const std::string& value)
{
    return std::find(set.begin(), set.end(), value) != set.end();
}

/// What to ask a provider for, in order: for a zip the zip identifiers; otherwise its own specific
/// identifiers (repeats kept), then the data and file-URL forms it conforms to.
std::vector<std::string> identifiersToTry(const ItemProvider& provider,
                                          const std::vector<std::string>& registered, bool isZip)
{
    if (isZip)
        return {ShareViewController::zipIdentifiers.begin(), ShareViewController::zipIdentifiers.end()};
    std::vector<std::string> tried;
    for (const auto& id : registered)
        if (!contains(ShareViewController::genericIdentifiers, id))
            tried.push_back(id);
    for (const char* fallback : {"public.data", "public.file-url"})
        if (provider.hasItemConformingToTypeIdentifier(fallback))
            tried.emplace_back(fallback);
    return tried;
}

size_t componentCount(const fs::path& path)
{
    return static_cast<size_t>(std::distance(path.begin(), path.end()));
}

} // namespace

std::shared_ptr<ShareViewController> ShareViewController::make(ShareSeams seams,
                                                               std::chrono::milliseconds attemptTimeout)
{
    return std::shared_ptr<ShareViewController>(new ShareViewController(std::move(seams), attemptTimeout));
}

ShareViewController::ShareViewController(ShareSeams seams, std::chrono::milliseconds attemptTimeout)
    : seams(std::move(seams)), attemptTimeout(attemptTimeout)
{
}

ShareViewController::~ShareViewController()
{
    if (!worker.joinable())
        return;
    if (worker.get_id() == std::this_thread::get_id())
        worker.detach(); // the last owner let go on the worker itself, which is ending anyway
    else
        worker.join();
}

void ShareViewController::viewDidLoad()
{
    if (!worker.joinable())
        worker = std::thread([this] { ingest(); });
}

void ShareViewController::ingest()
{
    try {
        deliverFirstFile();
    } catch (...) {
        // Every way out ends in the same completion; there is nobody to tell.
    }
    seams.scheduleOnMain([context = seams.context] {
        if (context)
            context->completeRequest();
    });
}

void ShareViewController::deliverFirstFile()
{
    const std::string group = groupId();
    if (group.empty())
        return;
    const auto container = seams.files->containerURL(group);
    if (!container)
        return;
    const fs::path staging = *container / "Inbox" / "Staging";
    const fs::path ready = *container / "Inbox" / "Ready";
    // Failures show up as failed copies and moves below.
    seams.files->createDirectory(staging);
    seams.files->createDirectory(ready);

    const auto items = seams.context ? seams.context->inputItems() : std::vector<ExtensionItem>{};
    for (const auto& item : items) {
        for (const auto& provider : item.attachments) {
            if (!provider)
                continue;
            const auto registered = provider->registeredTypeIdentifiers();
            const bool isZip = std::any_of(registered.begin(), registered.end(), [](const std::string& id) {
                return contains(zipIdentifiers, id);
            });
            for (const auto& type : identifiersToTry(*provider, registered, isZip)) {
                const auto staged = copyIntoStaging(provider, type, staging, isZip, registered);
                if (!staged)
                    continue;
                if (seams.files->moveItem(*staged, ready / staged->filename())) {
                    openHostAppQuietly();
                    return;
                }
                seams.files->removeItem(*staged);
            }
        }
    }
}

std::optional<fs::path> ShareViewController::copyIntoStaging(const std::shared_ptr<ItemProvider>& provider,
                                                             const std::string& type, const fs::path& staging,
                                                             bool isZip,
                                                             const std::vector<std::string>& typeIdentifiers)
{
    // Shared with the handler, which may answer after the wait is over and must find all of this alive.
    struct Attempt {
        std::counting_semaphore<> done{0};
        std::atomic_flag answered;
        std::optional<fs::path> staged;
    };
    auto attempt = std::make_shared<Attempt>();
    provider->loadFileRepresentation(type, [self = shared_from_this(), attempt, staging, isZip,
                                            typeIdentifiers](std::optional<fs::path> temp) {
        if (attempt->answered.test_and_set())
            return; // a second answer would race with the reader
        try {
            if (temp) {
                const std::string name = isZip ? "mw-" + self->seams.newUUID() + ".zip"
                                               : "share-" + self->seams.newUUID() + "~" +
                                                     self->sanitizedShareName(*temp, typeIdentifiers);
                if (self->seams.files->copyItem(*temp, staging / name))
                    attempt->staged = staging / name;
            }
        } catch (...) {
            attempt->staged.reset();
        }
        attempt->done.release();
    });
    // The slot is read only after the handler's release, and never after a time-out.
    if (!attempt->done.try_acquire_for(attemptTimeout))
        return std::nullopt;
    return attempt->staged;
}

std::string ShareViewController::groupId() const
{
    return seams.bundle->infoValue("MWShareGroup").value_or("");
}

void ShareViewController::openHostAppQuietly()
{
    // The extension lies inside the host's bundle (Host.app/PlugIns/…): walk up to the nearest ".app".
    fs::path url = seams.bundle->bundleURL();
    if (url.filename().empty() && url.has_relative_path())
        url = url.parent_path();
    while (componentCount(url) >= 2 && pathExtension(url.filename().string()) != "app")
        url = url.parent_path();
    if (pathExtension(url.filename().string()) == "app") {
        seams.workspace->openApplication(url, {"--mirrowen-inbox"});
        return;
    }
    // Installed the desktop's way instead: the host is started from its desktop entry.
    if (const auto entry = seams.bundle->infoValue("MWHostDesktopEntry"); entry && !entry->empty())
        seams.workspace->openDesktopEntry(*entry, {"--mirrowen-inbox"});
}
