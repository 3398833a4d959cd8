// The ingest against scripted providers, settings and launcher, with the real file operations on
// a scratch directory: what is tried, what reaches "Inbox/Ready", and when the host is started.
#include "share/ShareViewController.h"

#include "share/ShareFiles.h"
#include "support/FileBytes.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

/// How a scripted provider answers a request for one identifier.
enum class Answer { file, nothing, never, late };

/// A provider that answers as scripted, on threads of its own, with a temporary file that exists
/// only while the handler runs.
class ScriptedProvider : public ItemProvider {
public:
    ScriptedProvider(std::vector<std::string> registered, std::vector<std::string> conforming,
                     std::map<std::string, Answer> answers, fs::path tempRoot, std::string fileName)
        : registered(std::move(registered)), conforming(std::move(conforming)), answers(std::move(answers)),
          tempRoot(std::move(tempRoot)), fileName(std::move(fileName))
    {
    }
    ~ScriptedProvider() override { join(); }

    std::vector<std::string> registeredTypeIdentifiers() const override { return registered; }
    bool hasItemConformingToTypeIdentifier(const std::string& type) const override
    {
        return std::find(conforming.begin(), conforming.end(), type) != conforming.end();
    }

    void loadFileRepresentation(const std::string& type, FileHandler handler) override
    {
        const std::lock_guard lock(mutex);
        requests.push_back(type);
        const auto found = answers.find(type);
        const Answer answer = found == answers.end() ? Answer::nothing : found->second;
        if (answer == Answer::never)
            return; // the handler is dropped unanswered
        threads.emplace_back([this, answer, handler, n = requests.size()] {
            if (answer == Answer::late)
                std::this_thread::sleep_for(lateBy);
            if (answer == Answer::nothing) {
                handler(std::nullopt);
                return;
            }
            const fs::path dir =
                tempRoot / (fileName + "-" + std::to_string(n) + "-" + std::to_string(serial++));
            fs::create_directories(dir);
            std::ofstream(dir / fileName) << content;
            handler(dir / fileName);
            fs::remove_all(dir);
        });
    }

    std::vector<std::string> requested() const
    {
        const std::lock_guard lock(mutex);
        return requests;
    }

    void join()
    {
        std::vector<std::thread> running;
        {
            const std::lock_guard lock(mutex);
            running.swap(threads);
        }
        for (auto& t : running) {
            if (t.get_id() == std::this_thread::get_id())
                t.detach(); // the last owner let go from inside an answer
            else
                t.join();
        }
    }

    std::string content = "contents";
    std::chrono::milliseconds lateBy{};

private:
    std::vector<std::string> registered, conforming;
    std::map<std::string, Answer> answers;
    fs::path tempRoot;
    std::string fileName;
    mutable std::mutex mutex;
    std::vector<std::string> requests;
    std::vector<std::thread> threads;
    inline static std::atomic<int> serial{0};
};

class ScriptedContext : public ExtensionContext {
public:
    std::vector<ExtensionItem> inputItems() const override { return items; }
    void completeRequest() override
    {
        ++completions;
        completedOn = std::this_thread::get_id();
        if (onComplete)
            onComplete();
    }

    std::vector<ExtensionItem> items;
    std::atomic<int> completions{0};
    std::thread::id completedOn;
    std::function<void()> onComplete;
};

class ScriptedBundle : public ShareBundle {
public:
    std::optional<std::string> infoValue(const std::string& key) const override
    {
        const auto found = values.find(key);
        return found == values.end() ? std::nullopt : std::optional(found->second);
    }
    fs::path bundleURL() const override { return url; }

    std::map<std::string, std::string> values;
    fs::path url;
};

class ScriptedWorkspace : public ShareWorkspace {
public:
    void openApplication(const fs::path& appURL, const std::vector<std::string>& arguments) override
    {
        const std::lock_guard lock(mutex);
        opened.emplace_back(appURL, arguments);
    }

    void openDesktopEntry(const std::string& desktopId, const std::vector<std::string>& arguments) override
    {
        const std::lock_guard lock(mutex);
        openedEntries.emplace_back(desktopId, arguments);
    }

    std::vector<std::pair<fs::path, std::vector<std::string>>> launches()
    {
        const std::lock_guard lock(mutex);
        return opened;
    }

    std::vector<std::pair<std::string, std::vector<std::string>>> entryLaunches()
    {
        const std::lock_guard lock(mutex);
        return openedEntries;
    }

    void clear()
    {
        const std::lock_guard lock(mutex);
        opened.clear();
        openedEntries.clear();
    }

private:
    std::mutex mutex;
    std::vector<std::pair<fs::path, std::vector<std::string>>> opened;
    std::vector<std::pair<std::string, std::vector<std::string>>> openedEntries;
};

std::string uuid(int n)
{
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

/// The fixed clock's time as the dated names show it.
constexpr std::time_t fixedTime = 1710493620;

std::string fixedStamp()
{
    const std::time_t t = fixedTime;
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M", &local);
    return text;
}

std::vector<std::string> names(const fs::path& dir)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error))
        found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

const std::vector<std::string> pdfConformance{"public.data", "public.file-url"};

class ShareViewControllerTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        root = scratch.path().toStdString();
        bundle->url = root / "Host.app" / "PlugIns" / "Share.appex";
        bundle->values["MWShareGroup"] = "group.test";
    }

    std::shared_ptr<ScriptedProvider> provider(std::vector<std::string> registered,
                                               std::vector<std::string> conforming,
                                               std::map<std::string, Answer> answers,
                                               std::string fileName = "Report.pdf")
    {
        auto p = std::make_shared<ScriptedProvider>(std::move(registered), std::move(conforming),
                                                    std::move(answers), root / "tmp", std::move(fileName));
        providers.push_back(p);
        return p;
    }

    /// One item per provider.
    void share(const std::vector<std::shared_ptr<ScriptedProvider>>& items)
    {
        context->items.clear();
        for (const auto& p : items)
            context->items.push_back({{p}});
    }

    /// Runs one request to its completion, which must come once and on this (the main) thread.
    void run(std::chrono::milliseconds attemptTimeout = 10s)
    {
        ShareSeams seams;
        seams.context = context;
        seams.files = std::make_shared<LinuxFileManager>(root / "data");
        seams.bundle = bundle;
        seams.workspace = workspace;
        seams.now = [] { return std::chrono::system_clock::from_time_t(fixedTime); };
        seams.newUUID = [this] { return uuid(++uuids); };
        seams.scheduleOnMain = ShareHost::scheduleOnMain;
        const int before = context->completions;
        {
            auto controller = ShareViewController::make(seams, attemptTimeout);
            QEventLoop loop;
            context->onComplete = [&loop] { loop.quit(); };
            QTimer::singleShot(60s, &loop, &QEventLoop::quit);
            controller->viewDidLoad();
            loop.exec();
            context->onComplete = nullptr;
        }
        // Answers still running (late ones included) finish before anything is checked.
        for (const auto& p : providers)
            p->join();
        EXPECT_EQ(context->completions, before + 1);
        EXPECT_EQ(context->completedOn, std::this_thread::get_id());
    }

    fs::path inbox(const char* which) const { return root / "data" / "group.test" / "Inbox" / which; }
    std::string shared(int n, const std::string& display) const { return "share-" + uuid(n) + "~" + display; }
    std::vector<std::pair<fs::path, std::vector<std::string>>> hostStarted() const
    {
        return {{root / "Host.app", {"--mirrowen-inbox"}}};
    }

    QTemporaryDir scratch;
    fs::path root;
    std::shared_ptr<ScriptedContext> context = std::make_shared<ScriptedContext>();
    std::shared_ptr<ScriptedBundle> bundle = std::make_shared<ScriptedBundle>();
    std::shared_ptr<ScriptedWorkspace> workspace = std::make_shared<ScriptedWorkspace>();
    std::vector<std::shared_ptr<ScriptedProvider>> providers;
    std::atomic<int> uuids{0};
};

} // namespace

TEST_F(ShareViewControllerTest, TheFirstIdentifierThatYieldsAFileIsDeliveredUnderItsName)
{
    struct Case {
        const char* what;
        std::vector<std::string> registered;
        std::vector<std::string> conforming;
        std::map<std::string, Answer> answers;
        std::string fileName;
        std::vector<std::string> requested;
        std::string delivered; // with UUID number 1
    };
    const Case cases[] = {
        {"a PDF",
         {"com.adobe.pdf"},
         pdfConformance,
         {{"com.adobe.pdf", Answer::file}},
         "Report.pdf",
         {"com.adobe.pdf"},
         shared(1, "Report.pdf")},
        {"a PDF whose own type gives nothing",
         {"com.adobe.pdf"},
         pdfConformance,
         {{"public.data", Answer::file}},
         "Report.pdf",
         {"com.adobe.pdf", "public.data"},
         shared(1, "Report.pdf")},
        {"a PDF only as a file URL",
         {"com.adobe.pdf"},
         pdfConformance,
         {{"public.file-url", Answer::file}},
         "Report.pdf",
         {"com.adobe.pdf", "public.data", "public.file-url"},
         shared(1, "Report.pdf")},
        {"a zip",
         {"public.zip-archive"},
         pdfConformance,
         {{"public.zip-archive", Answer::file}},
         "photos.zip",
         {"public.zip-archive"},
         "mw-" + uuid(1) + ".zip"},
        {"a zip known by its second name",
         {"public.data", "com.pkware.zip-archive"},
         pdfConformance,
         {{"com.pkware.zip-archive", Answer::file}},
         "photos.zip",
         {"public.zip-archive", "com.pkware.zip-archive"},
         "mw-" + uuid(1) + ".zip"},
        {"a text without extension",
         {"public.plain-text"},
         pdfConformance,
         {{"public.plain-text", Answer::file}},
         "README",
         {"public.plain-text"},
         shared(1, "分享文件-" + fixedStamp() + ".txt")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        workspace->clear();
        uuids = 0;
        fs::remove_all(root / "data");
        auto p = provider(c.registered, c.conforming, c.answers, c.fileName);
        p->content = c.what;
        share({p});
        run();
        p->join();
        EXPECT_EQ(p->requested(), c.requested);
        EXPECT_EQ(names(inbox("Ready")), std::vector<std::string>{c.delivered});
        EXPECT_EQ(readFile(inbox("Ready") / c.delivered), c.what);
        EXPECT_EQ(names(inbox("Staging")), std::vector<std::string>{});
        EXPECT_EQ(workspace->launches(), hostStarted());
    }
}

TEST_F(ShareViewControllerTest, IdentifiersAreTriedInOrderAndProvidersWithNoneAreSkipped)
{
    struct Case {
        const char* what;
        std::vector<std::string> registered;
        std::vector<std::string> conforming;
        std::vector<std::string> requested;
    };
    const Case cases[] = {
        {"a PDF", {"com.adobe.pdf"}, pdfConformance, {"com.adobe.pdf", "public.data", "public.file-url"}},
        {"a zip", {"public.zip-archive"}, pdfConformance, {"public.zip-archive", "com.pkware.zip-archive"}},
        {"a bare link", {"public.url"}, {"public.url"}, {}},
        {"generic identifiers dropped, repeats kept",
         {"public.png", "public.item", "public.png", "public.content", "public.file-url", "public.jpeg"},
         {"public.data"},
         {"public.png", "public.png", "public.jpeg", "public.data"}},
        {"zip identifiers compared in exact case", {"Public.Zip-Archive"}, {}, {"Public.Zip-Archive"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = provider(c.registered, c.conforming, {});
        share({p});
        run();
        p->join();
        EXPECT_EQ(p->requested(), c.requested);
    }
    EXPECT_EQ(names(inbox("Ready")), std::vector<std::string>{});
    EXPECT_EQ(names(inbox("Staging")), std::vector<std::string>{});
    EXPECT_TRUE(workspace->launches().empty());
}

TEST_F(ShareViewControllerTest, OnlyTheFirstFileToReachReadyIsDeliveredAndTheHostStartedOnce)
{
    auto link = provider({"public.url"}, {"public.url"}, {});
    auto pdf = provider({"com.adobe.pdf"}, pdfConformance, {{"com.adobe.pdf", Answer::file}});
    auto zip =
        provider({"public.zip-archive"}, pdfConformance, {{"public.zip-archive", Answer::file}}, "a.zip");
    auto text =
        provider({"public.plain-text"}, pdfConformance, {{"public.plain-text", Answer::file}}, "a.txt");
    share({link, pdf, zip, text});
    run();
    EXPECT_EQ(names(inbox("Ready")), std::vector<std::string>{shared(1, "Report.pdf")});
    EXPECT_EQ(pdf->requested(), std::vector<std::string>{"com.adobe.pdf"});
    EXPECT_TRUE(zip->requested().empty());
    EXPECT_TRUE(text->requested().empty());
    EXPECT_EQ(workspace->launches(), hostStarted());
}

TEST_F(ShareViewControllerTest, AProviderThatNeverAnswersIsGivenUpAfterTheWait)
{
    auto p = provider({"com.adobe.pdf"}, pdfConformance,
                      {{"com.adobe.pdf", Answer::never}, {"public.data", Answer::file}});
    share({p});
    run(300ms);
    EXPECT_EQ(p->requested(), (std::vector<std::string>{"com.adobe.pdf", "public.data"}));
    EXPECT_EQ(names(inbox("Ready")), std::vector<std::string>{shared(1, "Report.pdf")});
    EXPECT_EQ(workspace->launches(), hostStarted());
}

TEST_F(ShareViewControllerTest, AnAnswerAfterTheWaitStaysInStagingAndIsNeverDelivered)
{
    auto p = provider({"com.adobe.pdf"}, pdfConformance,
                      {{"com.adobe.pdf", Answer::late}, {"public.data", Answer::file}});
    p->lateBy = 800ms;
    share({p});
    run(200ms); // returns once the late answer has copied its file
    EXPECT_EQ(names(inbox("Ready")), std::vector<std::string>{shared(1, "Report.pdf")});
    EXPECT_EQ(names(inbox("Staging")), std::vector<std::string>{shared(2, "Report.pdf")});
    EXPECT_EQ(workspace->launches(), hostStarted());
}

TEST_F(ShareViewControllerTest, AFailedMoveRemovesTheStagedCopyAndNeverTouchesReady)
{
    // The names the first two attempts will use are taken in Ready: one by a file, one by a link.
    fs::create_directories(inbox("Ready"));
    std::ofstream(inbox("Ready") / shared(1, "Report.pdf")) << "earlier";
    std::ofstream(root / "victim") << "victim";
    fs::create_symlink(root / "victim", inbox("Ready") / shared(2, "Report.pdf"));

    auto p = provider(
        {"com.adobe.pdf"}, pdfConformance,
        {{"com.adobe.pdf", Answer::file}, {"public.data", Answer::file}, {"public.file-url", Answer::file}});
    share({p});
    run();
    EXPECT_EQ(p->requested(), (std::vector<std::string>{"com.adobe.pdf", "public.data", "public.file-url"}));
    EXPECT_EQ(names(inbox("Ready")),
              (std::vector<std::string>{shared(1, "Report.pdf"), shared(2, "Report.pdf"),
                                        shared(3, "Report.pdf")}));
    EXPECT_EQ(readFile(inbox("Ready") / shared(1, "Report.pdf")), "earlier");
    EXPECT_TRUE(fs::is_symlink(inbox("Ready") / shared(2, "Report.pdf")));
    EXPECT_EQ(readFile(root / "victim"), "victim");
    EXPECT_EQ(readFile(inbox("Ready") / shared(3, "Report.pdf")), "contents");
    EXPECT_EQ(names(inbox("Staging")), std::vector<std::string>{});
    EXPECT_EQ(workspace->launches(), hostStarted());
}

TEST_F(ShareViewControllerTest, WhenEveryMoveFailsNothingIsDeliveredOrLeftInStaging)
{
    fs::create_directories(inbox("Ready"));
    for (int n = 1; n <= 3; ++n)
        std::ofstream(inbox("Ready") / shared(n, "Report.pdf")) << "earlier";
    auto p = provider(
        {"com.adobe.pdf"}, pdfConformance,
        {{"com.adobe.pdf", Answer::file}, {"public.data", Answer::file}, {"public.file-url", Answer::file}});
    share({p});
    run();
    EXPECT_EQ(names(inbox("Ready")).size(), 3u);
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(readFile(inbox("Ready") / shared(n, "Report.pdf")), "earlier");
    EXPECT_EQ(names(inbox("Staging")), std::vector<std::string>{});
    EXPECT_TRUE(workspace->launches().empty());
}

TEST_F(ShareViewControllerTest, ALinkPlantedInTheInboxIsNeverFollowed)
{
    std::ofstream(root / "victim") << "victim";
    fs::create_directories(inbox("Staging"));
    fs::create_symlink(root / "victim", inbox("Staging") / shared(1, "Report.pdf"));
    auto p = provider({"com.adobe.pdf"}, pdfConformance,
                      {{"com.adobe.pdf", Answer::file}, {"public.data", Answer::file}});
    share({p});
    run();
    EXPECT_EQ(readFile(root / "victim"), "victim");
    EXPECT_EQ(names(inbox("Ready")), std::vector<std::string>{shared(2, "Report.pdf")});

    // Staging itself replaced by a link to another folder: nothing is written there.
    fs::remove_all(inbox("Staging"));
    fs::create_directories(root / "elsewhere");
    fs::create_directory_symlink(root / "elsewhere", inbox("Staging"));
    auto again = provider({"com.adobe.pdf"}, pdfConformance, {{"com.adobe.pdf", Answer::file}});
    share({again});
    run();
    again->join();
    EXPECT_EQ(again->requested(),
              (std::vector<std::string>{"com.adobe.pdf", "public.data", "public.file-url"}));
    EXPECT_EQ(names(root / "elsewhere"), std::vector<std::string>{});
    EXPECT_EQ(names(inbox("Ready")).size(), 1u);
    EXPECT_EQ(workspace->launches(), hostStarted());
}

TEST_F(ShareViewControllerTest, WithoutAUsableGroupNothingIsCreatedOrAsked)
{
    const std::optional<std::string> groups[] = {std::nullopt, "", ".", "..", "a/b", "../outside", "/abs"};
    for (const auto& group : groups) {
        SCOPED_TRACE(group.value_or("(missing)"));
        if (group)
            bundle->values["MWShareGroup"] = *group;
        else
            bundle->values.erase("MWShareGroup");
        auto p = provider({"com.adobe.pdf"}, pdfConformance, {{"com.adobe.pdf", Answer::file}});
        share({p});
        run();
        EXPECT_TRUE(p->requested().empty());
        EXPECT_EQ(names(root), std::vector<std::string>{});
    }
    EXPECT_TRUE(workspace->launches().empty());
}

TEST_F(ShareViewControllerTest, TheHostIsTheNearestAppAboveTheExtensionElseItsDesktopEntry)
{
    struct Case {
        fs::path bundle;
        std::optional<fs::path> host;
    };
    const Case cases[] = {
        {root / "Host.app/PlugIns/Share.appex", root / "Host.app"},
        {root / "Host.app/PlugIns/Share.appex/", root / "Host.app"},
        {root / "Host.app", root / "Host.app"},
        {root / "Outer.app/Contents/Inner.app/PlugIns/x", root / "Outer.app/Contents/Inner.app"},
        {root / "plain/bin", std::nullopt},
        {root / "HOST.APP/PlugIns", std::nullopt},
        {root / ".app/PlugIns", std::nullopt},
        {"/", std::nullopt},
    };
    size_t delivered = 0;
    // No entry named, an empty name, an entry: the bundle wins wherever there is one.
    for (const std::optional<std::string>& entry :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("mirrowen.desktop")}) {
        if (entry)
            bundle->values["MWHostDesktopEntry"] = *entry;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.bundle.string() + " entry " + entry.value_or("(none)"));
            bundle->url = c.bundle;
            workspace->clear();
            share({provider({"com.adobe.pdf"}, pdfConformance, {{"com.adobe.pdf", Answer::file}})});
            run();
            EXPECT_EQ(names(inbox("Ready")).size(), ++delivered);
            const auto launches = workspace->launches();
            const auto entryLaunches = workspace->entryLaunches();
            if (c.host)
                EXPECT_EQ(launches, (std::vector<std::pair<fs::path, std::vector<std::string>>>{
                                        {*c.host, {"--mirrowen-inbox"}}}));
            else
                EXPECT_TRUE(launches.empty());
            if (!c.host && entry && !entry->empty())
                EXPECT_EQ(entryLaunches, (std::vector<std::pair<std::string, std::vector<std::string>>>{
                                             {*entry, {"--mirrowen-inbox"}}}));
            else
                EXPECT_TRUE(entryLaunches.empty());
        }
    }
}
