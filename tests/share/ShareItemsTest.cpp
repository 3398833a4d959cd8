// Command-line arguments as shared items: what each provider offers, and the delivery of files as
// temporary copies on another thread.
#include "share/ShareItems.h"

#include "support/FileBytes.h"

#include <QTemporaryDir>

#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string pdfBytes = "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";
/// A valid zip archive holding one empty file "a".
const std::string zipBytes =
    std::string("PK\x03\x04\x0a\0\0\0\0\0\0\0\x21\0\0\0\0\0\0\0\0\0\0\0\0\0\x01\0\0\0a"
                "PK\x01\x02\x14\0\x0a\0\0\0\0\0\0\0\x21\0\0\0\0\0\0\0\0\0\0\0\0\0"
                "\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0a"
                "PK\x05\x06\0\0\0\0\x01\0\x01\0\x2f\0\0\0\x1f\0\0\0\0\0",
                31 + 47 + 22);

/// What one delivery handed over.
struct Delivery {
    std::optional<fs::path> temp;
    std::string content;
    bool existedDuringHandler = false;
    std::thread::id thread;
};

class ShareItemsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        root = scratch.path().toStdString();
    }

    std::shared_ptr<ItemProvider> providerFor(const std::string& argument)
    {
        const auto items = ShareItems::itemsForArguments({argument}, deliveries);
        EXPECT_EQ(items.size(), 1u);
        EXPECT_EQ(items.front().attachments.size(), 1u);
        return items.front().attachments.front();
    }

    Delivery deliver(ItemProvider& provider, const std::string& type)
    {
        std::promise<Delivery> promise;
        provider.loadFileRepresentation(type, [&promise](std::optional<fs::path> temp) {
            Delivery d{temp, temp ? readFile(*temp) : "", temp && fs::exists(*temp),
                       std::this_thread::get_id()};
            promise.set_value(d);
        });
        auto future = promise.get_future();
        EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(deliveries->waitUntilIdle(10s));
        return future.get();
    }

    QTemporaryDir scratch;
    fs::path root;
    std::shared_ptr<ShareDeliveries> deliveries = std::make_shared<ShareDeliveries>();
};

} // namespace

TEST(ShareItemsMimeTest, MimeTypesMapToTheirTypeIdentifiers)
{
    const std::pair<const char*, const char*> cases[] = {
        {"application/pdf", "com.adobe.pdf"},
        {"application/x-pdf", "com.adobe.pdf"},
        {"application/zip", "public.zip-archive"},
        {"application/x-zip-compressed", "public.zip-archive"},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
         "org.openxmlformats.wordprocessingml.document"},
        {"text/plain", "public.plain-text"},
        {"text/x-csv", "public.comma-separated-values-text"},
        {"image/png", "public.png"},
        {"image/heic", "public.heif"},
        {"audio/x-m4a", "public.mpeg-4-audio"},
        {"audio/wav", "com.microsoft.waveform-audio"},
        // Types of their own without an identifier here, even zip-based ones, are plain data.
        {"application/vnd.oasis.opendocument.text", "public.data"},
        {"application/octet-stream", "public.data"},
        {"no/such-type", "public.data"},
    };
    for (const auto& [mime, id] : cases)
        EXPECT_EQ(ShareItems::typeIdentifierForMimeType(mime), id) << mime;
}

TEST_F(ShareItemsTest, ArgumentsBecomeFileOrLinkProviders)
{
    writeFile(root / "Report.pdf", pdfBytes);
    writeFile(root / "bundle", zipBytes);
    writeFile(root / "my notes:1.txt", "plain words\n");
    writeFile(root / "blob", std::string("\x00\x01\x02\x03", 4));
    struct Case {
        std::string argument;
        std::string registered;
        bool hasData;
    };
    const Case cases[] = {
        {(root / "Report.pdf").string(), "com.adobe.pdf", true},
        {(root / "bundle").string(), "public.zip-archive", true}, // by content
        {"file://" + (root / "my%20notes:1.txt").string(), "public.plain-text", true},
        {"file://localhost" + (root / "Report.pdf").string(), "com.adobe.pdf", true},
        {(root / "blob").string(), "public.data", true},
        {(root / "missing.pdf").string(), "com.adobe.pdf", true}, // offered, but never delivered
        {"https://example.com/Report.pdf", "public.url", false},
        {"file://otherhost/etc/hostname", "public.url", false},
        {"mailto:someone@example.com", "public.url", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const auto provider = providerFor(c.argument);
        EXPECT_EQ(provider->registeredTypeIdentifiers(), std::vector<std::string>{c.registered});
        EXPECT_EQ(provider->hasItemConformingToTypeIdentifier("public.data"), c.hasData);
        EXPECT_EQ(provider->hasItemConformingToTypeIdentifier("public.file-url"), c.hasData);
    }
    EXPECT_EQ(ShareItems::itemsForArguments({}, deliveries).size(), 0u);
}

TEST_F(ShareItemsTest, FilesArriveAsTemporaryCopiesOnAnotherThreadAndAreRemovedAfterwards)
{
    writeFile(root / "Report.pdf", pdfBytes);
    fs::create_symlink(root / "Report.pdf", root / "Alias.pdf");
    for (const auto& [argument, name] : {std::pair{std::string("Report.pdf"), "Report.pdf"},
                                         std::pair{std::string("Alias.pdf"), "Alias.pdf"}}) {
        const auto provider = providerFor("file://" + (root / argument).string());
        for (const char* type : {"com.adobe.pdf", "public.data", "public.file-url"}) {
            SCOPED_TRACE(argument + " as " + type);
            const Delivery d = deliver(*provider, type);
            ASSERT_TRUE(d.temp);
            EXPECT_EQ(d.temp->filename(), name);
            EXPECT_NE(d.temp->parent_path(), root);
            EXPECT_TRUE(d.existedDuringHandler);
            EXPECT_EQ(d.content, pdfBytes);
            EXPECT_NE(d.thread, std::this_thread::get_id());
            EXPECT_FALSE(fs::exists(*d.temp));
            EXPECT_FALSE(fs::exists(d.temp->parent_path()));
        }
    }
}

TEST_F(ShareItemsTest, NothingIsDeliveredForLinksFoldersPipesMissingFilesOrOtherTypes)
{
    fs::create_directory(root / "folder");
    ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);
    writeFile(root / "Report.pdf", pdfBytes);
    const std::pair<std::string, std::string> cases[] = {
        {"https://example.com/Report.pdf", "public.url"}, {(root / "folder").string(), "public.data"},
        {(root / "pipe").string(), "public.data"},        {(root / "missing.pdf").string(), "com.adobe.pdf"},
        {(root / "Report.pdf").string(), "public.png"},   {(root / "Report.pdf").string(), "public.url"},
    };
    for (const auto& [argument, type] : cases) {
        SCOPED_TRACE(argument + " as " + type);
        const Delivery d = deliver(*providerFor(argument), type);
        EXPECT_EQ(d.temp, std::nullopt);
        EXPECT_NE(d.thread, std::this_thread::get_id());
    }
}
