// ShareItems: the share request of a command line — one extension item per argument, one provider
// per item — and the delivery of shared files as temporary copies on threads of their own.
// Never writes outside its own temporary folders.
#pragma once

#include "share/ShareHost.h"
#include "system/Claims.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/// Counts deliveries still running, so that the process can let them clean up before it ends.
class ShareDeliveries {
public:
    void begin();
    void end();
    /// Waits up to `limit` for every delivery to end; true when none runs any more.
    bool waitUntilIdle(std::chrono::milliseconds limit);

private:
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};

/// The request made of the program's arguments; completing it calls onComplete.
class CommandLineContext : public ExtensionContext {
public:
    CommandLineContext(std::vector<ExtensionItem> items, std::function<void()> onComplete);

    std::vector<ExtensionItem> inputItems() const override { return items; }
    void completeRequest() override;

private:
    std::vector<ExtensionItem> items;
    std::function<void()> onComplete;
};

namespace ShareItems {

/// The type identifier a file of this MIME type (canonical name or alias) offers; public.data
/// for types without one of their own.
std::string typeIdentifierForMimeType(const std::string& mimeType);

/// One item per argument. An absolute path, the name of an existing file, a relative path or a
/// file:// URI on this host gives a file provider: it offers the identifier of the file's MIME
/// type and conforms to public.data and public.file-url. Any other URL gives a provider that
/// offers only public.url and has no data. Each delivery's temporary folder and copy are claimed
/// in claims while they exist.
std::vector<ExtensionItem>
itemsForArguments(const std::vector<std::string>& arguments, std::shared_ptr<ShareDeliveries> deliveries,
                  std::shared_ptr<ClaimedPaths> claims = std::make_shared<ClaimedPaths>());

/// Where delivery copies are made: $XDG_RUNTIME_DIR when it is a directory, else the system's
/// temporary directory.
std::filesystem::path temporaryBase();

/// Removes from temporaryBase() the temporary folders ("mirrowen-share-…") of runs that ended
/// without removing them; never one a running share holds.
void sweepAbandonedCopies();

} // namespace ShareItems
