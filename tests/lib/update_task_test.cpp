// The update task on the in-memory backend, against a local HTTPS update
// server and packages signed with the real minisign: each way it can end,
// the line it writes (or none), the prompt it shows, and that the window
// works afterwards.

#include "shell/memory/memory_backend.h"
#include "shell/plugins/dialog.h"
#include "shell/plugins/updater.h"
#include "src/lib/generated_context.h"
#include "src/lib/update_task.h"
#include "src/update/settings.h"
#include "tests/support/https_server.h"
#include "tests/support/minisign_tool.h"
#include "tests/support/temp_dir.h"
#include "tests/update_install/archive_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <future>
#include <thread>

namespace {

using namespace vostrel;
using namespace std::chrono_literals;
using shell::DialogChoice;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;
namespace fs = std::filesystem;

// The same path goes into the manifest's URL and is served by the server, so
// requests_for(package_path) counts the downloads. The name keeps its 0.2.0 even when a test
// announces another version.
constexpr std::string_view package_path = "/vostrel-desktop-0.2.0.tar.gz";

// The key follows the architecture of this build, so the manifest has an entry for the machine the
// test runs on. If build_arch() gives "x86_64", the key is "linux-x86_64".
std::string platform_key() { return "linux-" + std::string(update::build_arch()); }

// An administrator step that must never be needed: the bundle lies in the
// test's own directory.
class NoAdministrator final : public update::ElevationRunner {
public:
    update::ElevationOutcome run_as_administrator(std::filesystem::path const&, std::vector<std::string> const&) override
    {
        // Counts the call and answers as if the user had cancelled, so a needless request for
        // rights has no effect on the system. The table's cases then require the count to be 0.
        ++calls;
        return { update::ElevationOutcome::Status::Cancelled, {} };
    }
    int calls { 0 };
};

// Members are public: the table's cases shape them.
struct UpdateTaskTest : testing::Test {
    void SetUp() override
    {
        // A proxy from the developer's environment must not stand between the client and the
        // server on this machine. Both spellings are cleared, since HTTP clients read either.
        for (char const* name : { "http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY" })
            ::unsetenv(name);
        // The updater's temporary directories go here, where the test can
        // see that none is left.
        fs::create_directories(m_temporary);
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        // An empty optional records that the variable was not set, which TearDown needs to know.
        if (char const* previous = std::getenv("TMPDIR"))
            m_previous_tmpdir = previous;
        ::setenv("TMPDIR", m_temporary.c_str(), 1);
        // The list of versions that failed here, and the first start's
        // record, in the test's own state directory.
        if (char const* previous = std::getenv("XDG_STATE_HOME"))
            m_previous_state_home = previous;
        ::setenv("XDG_STATE_HOME", (m_dir / "state").c_str(), 1);

        // The installed bundle. The "executable" is only a text holding its version, so reading it
        // back tells which version is in place: "0.1.0" before an update, "0.2.0" after one.
        fs::create_directories(m_bundle);
        test::write_file(m_bundle / "vostrel-desktop", "0.1.0");
        // The marker names the program's identifier. InstallLocationIsNotABundle overwrites it
        // with another identifier and expects the updater to be unavailable.
        test::write_file(m_bundle / "vostrel-desktop.bundle", "com.vostrel.desktop\n");

        // The package mirrors the installed bundle: one top directory with the executable and the
        // marker in it. Only the executable's text differs, so a finished installation shows in
        // that file.
        m_package = test::build_package({
            test::ArchiveEntry::directory("vostrel-desktop"),
            test::ArchiveEntry::file("vostrel-desktop/vostrel-desktop", "0.2.0", 0755),
            test::ArchiveEntry::file("vostrel-desktop/vostrel-desktop.bundle", "com.vostrel.desktop\n"),
        });
        // These are only stored here; context() copies them into the application's configuration
        // when run_task builds it. A test can therefore still change them after SetUp, as long as
        // it does so before the run.
        m_settings = {
            { "endpoints", { m_server.url("/latest.json") } },
            { "pubkey", m_key.public_key_base64() },
        };
        // The starting point of each test is a newer release, correctly signed. This comes after
        // m_package is built, because both sign and offer read it; a test that wants another offer
        // calls offer again or scripts the path itself.
        offer("0.2.0", sign(m_package));
    }

    void TearDown() override
    {
        // A variable that was unset before is removed again and not set to an empty text, which
        // programs can treat differently.
        if (m_previous_tmpdir)
            ::setenv("TMPDIR", m_previous_tmpdir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        if (m_previous_state_home)
            ::setenv("XDG_STATE_HOME", m_previous_state_home->c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
    }

    // Returns the signature in the base64 form that the manifest carries. A null `key` means the
    // fixture's release key, whose public half is in the settings; passing another key gives a
    // signature that the updater has to refuse.
    std::string sign(std::vector<std::uint8_t> const& bytes, test::MinisignKey const* key = nullptr)
    {
        // The key signs a file and not bytes in memory, so the bytes are written out first. Each
        // call overwrites the same file, which is fine because only the returned signature is used
        // afterwards.
        auto file = m_dir / "signed.tar.gz";
        test::write_file(file, std::string(bytes.begin(), bytes.end()));
        // The signed comment names version 0.2.0 whatever version offer announces.
        // SignedForAnotherVersion rests on this: it announces 0.3.0 with this signature and
        // expects the refusal to name both versions.
        auto comment = "timestamp:" + std::to_string(std::time(nullptr)) + "\tversion:0.2.0";
        return (key ? *key : m_key).sign_base64(file, test::SignatureFormat::Prehashed, comment);
    }

    // The server offers `version` with `signature` for the package it
    // serves, `m_package` unless `served` says otherwise.
    void offer(std::string const& version, std::string const& signature, std::optional<std::vector<std::uint8_t>> served = std::nullopt)
    {
        // The nested braces become JSON objects where each inner list is a pair that starts with a
        // string. The result is platforms → platform key → url and signature, with a single
        // platform entry.
        nlohmann::json manifest {
            { "version", version },
            { "notes", "Faster sync" },
            { "platforms", { { platform_key(), { { "url", m_server.url(std::string(package_path)) }, { "signature", signature } } } } },
        };
        m_server.respond("/latest.json", test::ScriptedResponse::json(manifest.dump()));
        // `served` lets the body differ from m_package without changing the fixture's copy. The
        // signature is passed in separately, so a test can pair any signature with any bytes.
        auto const& bytes = served ? *served : m_package;
        m_server.respond(std::string(package_path), test::ScriptedResponse { 200, std::string(bytes.begin(), bytes.end()), "application/octet-stream", {}, {} });
    }

    UpdateTaskHooks hooks()
    {
        UpdateTaskHooks hooks;
        // The install location is derived from this path: the bundle is the directory that holds
        // the executable. With a bare file name, as in NoInstallLocation, there is no such
        // directory to find.
        hooks.executable = m_bundle / "vostrel-desktop";
        // The task calls this from a thread of the blocking pool while the test thread may read
        // the lines, so both sides take m_mutex. The hook keeps `this`, so the fixture must
        // outlive the task.
        hooks.write_line = [this](std::string const& line) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
        };
        // A real restart would replace the test process, so it is only counted.
        hooks.restart = [this] { ++m_restarts; };
        hooks.elevation = &m_administrator;
        // Makes the update client accept the local server's test certificate, which no system
        // certificate store vouches for.
        hooks.adjust_client = test::TestCertificates::shared().trust_hook();
        return hooks;
    }

    void prepare(shell::Builder& builder)
    {
        // The backend is shared with the application, so the test can answer dialogs during the
        // run and still read what was shown after the application has ended.
        builder.backend(m_backend)
            .plugin(std::make_unique<shell::plugins::Dialog>())
            .plugin(std::make_unique<shell::plugins::Updater>());
    }

    shell::Context context()
    {
        // The running version is pinned to 0.1.0, whatever the generated context says, so an offer
        // of 0.2.0 is newer and one of 0.1.0 is not. Assigning the whole plugin map leaves only
        // the updater's settings from m_settings in it.
        auto context = generated_context().release_value();
        context.package.version = "0.1.0";
        context.config.plugins = { { "updater", m_settings } };
        return context;
    }

    static Result<void> open_main_window(shell::AppHandle const& app)
    {
        // The label matters: the tests look up, navigate and close the window by "main", and the
        // prompt names it as its parent.
        shell::WindowAttributes main;
        main.label = "main";
        return app.create_window(main).ok() ? Result<void> {} : Error { ErrorKind::Shell, "no main window" };
    }

    // After the task: the window still answers, navigates and gets its
    // assets; then the user closes it. On a thread of the blocking pool.
    void use_the_window_then_close_it(shell::AppHandle const& app)
    {
        // The checks are joined by &&, so the flag stays false as soon as one step fails, starting
        // with a window that no longer exists. Reading the address back shows that the navigation
        // took effect and was not merely accepted.
        auto window = app.get_window("main");
        auto elsewhere = URL::parse("https://app.vostrel.com/dashboard").release_value();
        m_window_worked = window && window->navigate(elsewhere).ok() && window->current_url().ok()
            && window->current_url().value() == elsewhere.href() && m_backend->request_asset("index.html").status == 200;
        // Closing the last window ends the application, so it comes after the flag has been
        // stored. The closure holds its own reference to the backend because it may run after this
        // function has returned.
        app.run_on_main_thread([backend = m_backend] { backend->close_window("main"); });
    }

    // Runs an application whose setup step opens the main window and runs
    // the update task to its end on the blocking pool; then the window is
    // used and closed, which ends the application.
    void run_task(UpdateTaskHooks task_hooks)
    {
        shell::Builder app_builder(0, nullptr);
        prepare(app_builder);
        // The hooks are captured by value here and again in the pool closure, since that closure
        // can run after the setup step has returned.
        app_builder.setup([this, task_hooks](shell::AppHandle const& app) -> Result<void> {
            VOSTREL_TRY_VOID(open_main_window(app));
            (void)app.spawn_blocking([this, app, task_hooks] {
                // check_for_update returns only when the task has ended, so what follows on the
                // same thread tests the window after the task and not during it.
                check_for_update(app, task_hooks);
                use_the_window_then_close_it(app);
            });
            return {};
        });
        auto app = app_builder.build(context());
        ASSERT_TRUE(app) << app.error().message;
        // Blocks the test thread until the window is closed by the pool closure. Everything the
        // tests check after run_task is therefore read after the application has ended.
        EXPECT_EQ(app->run_and_return({}), 0);
    }

    std::vector<std::string> lines()
    {
        // Returns a copy made under the lock, so the caller can examine it without holding
        // m_mutex.
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

    std::size_t requests_for(std::string_view path) const
    {
        // The list is kept in a local variable so that begin and end belong to the same one. Paths
        // are compared in full.
        auto requests = m_server.requests();
        return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [&](auto const& r) { return r.path == path; }));
    }

    std::vector<std::string> leftovers() const
    {
        // Looks at the direct entries of two places: the temporary directory that TMPDIR names,
        // and the folder beside the bundle, where a directory left by an installation would not
        // show up under TMPDIR. The test's own directory also starts with "vostrel-update-", but
        // it is the parent of both and so is not counted.
        std::vector<std::string> left;
        for (auto const& dir : { m_temporary, m_bundle.parent_path() }) {
            for (auto const& entry : fs::directory_iterator(dir)) {
                if (entry.path().filename().string().starts_with("vostrel-update-"))
                    left.push_back(entry.path().string());
            }
        }
        return left;
    }

    std::optional<std::string> m_previous_state_home;
    // Members are initialised in the order of declaration, and m_temporary, m_bundle and m_key all
    // build their paths from m_dir. It has to stay above them.
    test::TempDir m_dir { "vostrel-update-task-" };
    fs::path m_temporary { m_dir / "tmp" };
    fs::path m_bundle { m_dir / "Vostrel" / "vostrel-desktop" };
    test::MinisignKey m_key { m_dir.path(), "release" };
    test::HttpsServer m_server;
    std::vector<std::uint8_t> m_package;
    nlohmann::json m_settings;
    std::shared_ptr<shell::memory::MemoryBackend> m_backend = std::make_shared<shell::memory::MemoryBackend>();
    NoAdministrator m_administrator;
    std::optional<std::string> m_previous_tmpdir;

    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    // Atomic, like m_window_worked below, because the value is written while the application runs
    // its threads and read on the test thread.
    std::atomic<int> m_restarts { 0 };
    std::atomic<bool> m_window_worked { false };
};

// One way the task can end.
struct Ending {
    using Arrange = std::function<void(UpdateTaskTest&, UpdateTaskHooks&)>;

    // Also becomes the last part of the test's name through the generator at the end of the table,
    // so it must be unique and hold only letters, digits and underscores, as GoogleTest requires.
    std::string name;
    // Shapes the server, the settings, the backend or the hooks.
    Arrange arrange;
    // The one line written, matched in full or by its start; empty: none.
    std::string line;
    bool line_is_prefix { false };
    // The answer given to the prompt; none: no prompt may be shown.
    std::optional<DialogChoice> answer;
    // When true, the test expects one restart and the text "0.2.0" in the installed executable;
    // otherwise no restart and an unchanged file.
    bool installed { false };
    // The version the prompt names.
    std::string prompt_version { "0.2.0" };

    // Like the setters below, it returns the object itself so that a case reads as one chain. The
    // chain works on the temporary that ending() made, and testing::Values copies it before that
    // temporary goes away.
    Ending& given(Arrange how)
    {
        arrange = std::move(how);
        return *this;
    }
    Ending& writes(std::string text)
    {
        line = std::move(text);
        return *this;
    }
    // For lines whose end depends on the run, such as a port number or a temporary path.
    Ending& writes_line_starting(std::string text)
    {
        line_is_prefix = true;
        return writes(std::move(text));
    }
    // The prompt's version is given only where it differs from the usual offer: the case that
    // announces 0.3.0 passes "0.3.0".
    Ending& answered(DialogChoice choice, std::string version = "0.2.0")
    {
        answer = choice;
        prompt_version = std::move(version);
        return *this;
    }
    Ending& installs()
    {
        installed = true;
        return *this;
    }
    // GoogleTest finds this by the type's namespace and prints a failing case by its name.
    friend void PrintTo(Ending const& c, std::ostream* out) { *out << c.name; }
};

Ending ending(std::string name)
{
    Ending result;
    result.name = std::move(name);
    return result;
}

class UpdateTaskEndingTest : public UpdateTaskTest, public testing::WithParamInterface<Ending> { };

}

TEST_P(UpdateTaskEndingTest, WritesItsLineOrNoneAndTheWindowWorksOn)
{
    auto const& c = GetParam();
    // The hooks are made before the case is arranged, so a case can change them as well as the
    // fixture. Both have to be shaped before run_task, which builds the application from them.
    auto task_hooks = hooks();
    if (c.arrange)
        c.arrange(*this, task_hooks);
    // A case that expects no prompt still gets an answer, Dismiss. A prompt shown by mistake then
    // ends at once and is reported by the dialog check below, where otherwise the run would wait
    // for it.
    m_backend->answer_dialogs_with(c.answer.value_or(DialogChoice::Dismiss));
    auto before = test::read_file(m_bundle / "vostrel-desktop");

    run_task(task_hooks);

    auto written = lines();
    if (c.line.empty()) {
        EXPECT_THAT(written, IsEmpty());
    } else {
        // An assertion and not an expectation, because the next lines read written[0].
        ASSERT_EQ(written.size(), 1u) << testing::PrintToString(written);
        if (c.line_is_prefix) {
            EXPECT_THAT(written[0], StartsWith(c.line));
        } else {
            EXPECT_EQ(written[0], c.line);
        }
    }
    if (c.answer) {
        // After Install, a failure is also said in a dialog.
        auto dialogs = m_backend->dialogs();
        // The count follows from the expected line. "Later" writes nothing and shows only the
        // prompt, 1; "PackageNotFound" writes "update failed: ..." and shows the prompt and the
        // failure, 2; "Installed" writes nothing, so 1 again.
        ASSERT_EQ(dialogs.size(), c.line.starts_with("update failed: ") ? 2u : 1u);
        EXPECT_EQ(dialogs[0], update_prompt(c.prompt_version));
        if (dialogs.size() == 2) {
            EXPECT_EQ(dialogs[1].title, "Update Vostrel");
            EXPECT_THAT(dialogs[1].message, StartsWith("Vostrel could not be updated: "));
            EXPECT_EQ(dialogs[1].decline_label, "") << "one button";
        }
    } else {
        EXPECT_THAT(m_backend->dialogs(), IsEmpty()) << "no prompt";
    }
    EXPECT_EQ(m_restarts.load(), c.installed ? 1 : 0);
    EXPECT_EQ(test::read_file(m_bundle / "vostrel-desktop"), c.installed ? "0.2.0" : before);
    EXPECT_TRUE(fs::exists(m_bundle / "vostrel-desktop.bundle"));
    // An empty optional also differs from Accept, so this covers the cases without a prompt as
    // well as those where the user declined or dismissed it.
    if (c.answer != DialogChoice::Accept) {
        EXPECT_EQ(requests_for(package_path), 0u) << "nothing is downloaded";
    }
    EXPECT_THAT(leftovers(), IsEmpty());
    EXPECT_EQ(m_administrator.calls, 0);
    EXPECT_TRUE(m_window_worked) << "the window works after the task ended";
}

INSTANTIATE_TEST_SUITE_P(Endings, UpdateTaskEndingTest,
    testing::Values(
        // The updater cannot be created.
        ending("NoEndpoints")
            .given([](UpdateTaskTest& fixture, auto&) { fixture.m_settings["endpoints"] = nlohmann::json::array(); })
            .writes("updater unavailable: Updater does not have any endpoints set."),
        ending("NoUpdaterSettings")
            .given([](UpdateTaskTest& fixture, auto&) { fixture.m_settings = nullptr; })
            .writes("updater unavailable: Updater does not have any endpoints set."),
        ending("NoInstallLocation")
            .given([](UpdateTaskTest&, UpdateTaskHooks& h) { h.executable = "vostrel-desktop"; })
            .writes("updater unavailable: Failed to determine updater package extract path."),
        // The program runs from a folder that is not its bundle (a copy, a
        // build tree): nothing there is replaced, and no prompt is shown.
        ending("InstallLocationIsNotABundle")
            .given([](UpdateTaskTest& fixture, auto&) { test::write_file(fixture.m_bundle / "vostrel-desktop.bundle", "com.example.other\n"); })
            .writes_line_starting("updater unavailable: the install location "),
        // The check fails.
        ending("NoServer")
            .given([](UpdateTaskTest& fixture, auto&) {
                // A port on which nothing listens makes the connection itself fail, before any
                // HTTP answer. The port changes between runs, which is why the case matches only
                // the start of the line.
                fixture.m_settings["endpoints"] = { "https://127.0.0.1:" + std::to_string(test::unused_local_port()) + "/latest.json" };
            })
            .writes_line_starting("update check failed: error sending request for url (https://127.0.0.1:"),
        ending("ServerError")
            .given([](UpdateTaskTest& fixture, auto&) { fixture.m_server.respond("/latest.json", test::ScriptedResponse::status_only(500)); })
            .writes("update check failed: Could not fetch a valid release JSON from the remote"),
        ending("ManifestWithoutVersion")
            .given([](UpdateTaskTest& fixture, auto&) { fixture.m_server.respond("/latest.json", test::ScriptedResponse::json(R"({"notes":"x"})")); })
            .writes("update check failed: missing member `version`"),
        ending("NoEntryForThisPlatform")
            .given([](UpdateTaskTest& fixture, auto&) {
                // The manifest is well formed and offers a newer version, but its only entry is
                // for another system, so the check fails on the lookup of the platform.
                fixture.m_server.respond("/latest.json",
                    test::ScriptedResponse::json(R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://127.0.0.1/x","signature":"eA=="}}})"));
            })
            .writes_line_starting("update check failed: None of the fallback platforms "),
        // Nothing to offer.
        ending("NoNewerRelease").given([](UpdateTaskTest& fixture, auto&) { fixture.offer("0.1.0", fixture.sign(fixture.m_package)); }),
        ending("NoContent").given([](UpdateTaskTest& fixture, auto&) { fixture.m_server.respond("/latest.json", test::ScriptedResponse::status_only(204)); }),
        // The user declines, or is never asked.
        ending("Later").answered(DialogChoice::Decline),
        ending("PromptDismissed").answered(DialogChoice::Dismiss),
        ending("PromptCannotBeShown")
            .given([](UpdateTaskTest& fixture, auto&) { fixture.m_backend->fail_request("show_message_dialog", "no display for dialogs"); }),
        // Download, verification or installation fails.
        ending("PackageNotFound")
            .given([](UpdateTaskTest& fixture, auto&) { fixture.m_server.respond(std::string(package_path), test::ScriptedResponse::status_only(404)); })
            .answered(DialogChoice::Accept)
            .writes("update failed: `Download request failed with status: 404 Not Found`"),
        ending("SignedWithAnotherKey")
            .given([](UpdateTaskTest& fixture, auto&) {
                // The second key has its own name, so its files stand beside the release key's in
                // the same directory. The package is the usual one; only the signer differs from
                // the public key in the settings.
                test::MinisignKey other(fixture.m_dir.path(), "other");
                fixture.offer("0.2.0", fixture.sign(fixture.m_package, &other));
            })
            .answered(DialogChoice::Accept)
            .writes("update failed: The signature was created with a different key than the one provided"),
        ending("PackageChangedAfterSigning")
            .given([](UpdateTaskTest& fixture, auto&) {
                auto changed = fixture.m_package;
                // Flips one bit of the last byte in a copy, so the served package keeps its length
                // while the signature still belongs to the unchanged one.
                changed.back() ^= 0x01;
                fixture.offer("0.2.0", fixture.sign(fixture.m_package), changed);
            })
            .answered(DialogChoice::Accept)
            .writes("update failed: The signature verification failed"),
        ending("SignedForAnotherVersion")
            .given([](UpdateTaskTest& fixture, auto&) { fixture.offer("0.3.0", fixture.sign(fixture.m_package)); })
            .answered(DialogChoice::Accept, "0.3.0")
            .writes_line_starting("update failed: The update was signed for version 0.2.0 but the update endpoint announced version 0.3.0."),
        ending("NotAnArchive")
            .given([](UpdateTaskTest& fixture, auto&) {
                // These bytes are signed with the right key, so the signature check passes and the
                // failure has to come from unpacking.
                std::vector<std::uint8_t> garbage(4096, 0x5a);
                fixture.offer("0.2.0", fixture.sign(garbage), garbage);
            })
            .answered(DialogChoice::Accept)
            .writes_line_starting("update failed: "),
        // A signed package whose top folder is not a bundle of this
        // program: the installed bundle stays as it is.
        ending("PackageIsNotABundle")
            .given([](UpdateTaskTest& fixture, auto&) {
                // Signature, version and layout are all in order here; only the identifier in the
                // marker is wrong. The case shows that a valid signature alone does not get a
                // package installed.
                auto package = test::build_package({
                    test::ArchiveEntry::directory("vostrel-desktop"),
                    test::ArchiveEntry::file("vostrel-desktop/vostrel-desktop", "0.2.0", 0755),
                    test::ArchiveEntry::file("vostrel-desktop/vostrel-desktop.bundle", "com.example.other\n"),
                });
                fixture.offer("0.2.0", fixture.sign(package), package);
            })
            .answered(DialogChoice::Accept)
            .writes("update failed: the update package's top directory \"vostrel-desktop\" is not a Vostrel bundle (no vostrel-desktop.bundle "
                    "naming com.vostrel.desktop)"),
        // The update is installed.
        ending("Installed").answered(DialogChoice::Accept).installs()),
    [](auto const& param_info) { return param_info.param.name; });

TEST(UpdatePrompt, IsAnInformationalDialogWithInstallAsItsDefaultAndLater)
{
    // Checks the texts themselves. The table above compares the shown dialog with update_prompt's
    // own result, so it would not notice a change in the wording.
    auto prompt = update_prompt("0.2.0");
    EXPECT_EQ(prompt.title, "Update Vostrel");
    EXPECT_EQ(prompt.message, "Vostrel 0.2.0 is ready. Install it now? Vostrel restarts when it's done.");
    EXPECT_EQ(prompt.kind, shell::MessageKind::Info);
    // The accepting button is the default one.
    EXPECT_EQ(prompt.accept_label, "Install");
    EXPECT_EQ(prompt.decline_label, "Later");
    // It stays above the main window while it is open.
    EXPECT_EQ(prompt.parent_window, "main");
}

// What the failure dialog says for each kind of failure after Install.
struct FailureWording {
    std::string name;
    // The kind selects the sentence, and for some kinds the text does too; the text is the
    // technical one that the log line carries.
    Error failure;
    std::string message;
};

class UpdateFailureDialog : public testing::TestWithParam<FailureWording> { };

TEST_P(UpdateFailureDialog, SaysTheReasonInWordsAUserReadsWithOneOkButton)
{
    auto dialog = update_failure_dialog(GetParam().failure);
    EXPECT_EQ(dialog.title, "Update Vostrel");
    EXPECT_EQ(dialog.message, GetParam().message);
    EXPECT_EQ(dialog.kind, shell::MessageKind::Error);
    EXPECT_EQ(dialog.accept_label, "OK");
    // An empty label for declining means that the dialog has a single button.
    EXPECT_EQ(dialog.decline_label, "");
}

// Some kinds replace the technical text and others quote it. Signature and damage get a fixed
// sentence, while a download failure is quoted in brackets. ErrorKind::Install has three outcomes
// by its text: "Failed to move the new app into place" becomes a missing permission, a text that
// says where the previous app was left keeps that path, and other system text is quoted whole.
INSTANTIATE_TEST_SUITE_P(Kinds, UpdateFailureDialog,
    testing::Values(
        FailureWording { "no_pkexec",
            { ErrorKind::Elevation, "installing in /opt/vostrel-desktop needs administrator rights, and pkexec is not installed" },
            "Vostrel could not be updated: installing needs administrator rights." },
        FailureWording { "prompt_cancelled", { ErrorKind::Install, "Failed to move the new app into place" },
            "Vostrel could not be updated: the administrator's permission was not given." },
        FailureWording { "download", { ErrorKind::Download, "`Download request failed with status: 404 Not Found`" },
            "Vostrel could not be updated: the update could not be downloaded (`Download request failed with status: 404 Not Found`)." },
        FailureWording { "signature", { ErrorKind::Signature, "The signature verification failed" },
            "Vostrel could not be updated: the downloaded update did not pass its signature check, so it was not installed." },
        FailureWording { "damaged", { ErrorKind::Unpack, "the update package is damaged" },
            "Vostrel could not be updated: the downloaded update is damaged, so it was not installed." },
        FailureWording { "previous_version_moved_aside",
            { ErrorKind::Install, "failed to install the update and to restore the previous app, which was left at /home/u/vostrel-desktop (previous version)" },
            "Vostrel could not be updated: the new version could not be put in place, and the previous version was left at /home/u/vostrel-desktop "
            "(previous version)." },
        FailureWording { "system_text", { ErrorKind::Install, "could not move away /opt/x: Read-only file system (os error 30)" },
            "Vostrel could not be updated: the new version could not be put in place (could not move away /opt/x: Read-only file system (os error 30))." }),
    [](auto const& case_info) { return case_info.param.name; });

// A version that could not start on this machine is no update here; a
// later one is offered as usual.
TEST_F(UpdateTaskTest, AVersionThatFailedHereIsNoUpdate)
{
    // The state directory is XDG_STATE_HOME, which SetUp points into the test's directory,
    // followed by the program's identifier.
    auto state = m_dir / "state" / "com.vostrel.desktop";
    fs::create_directories(state);
    test::write_file(state / "failed-versions", "0.2.0\n");
    // Should the prompt appear after all, it is answered, so the test fails on its expectations
    // and does not hang.
    m_backend->answer_dialogs_with(DialogChoice::Decline);
    run_task(hooks());
    EXPECT_THAT(m_backend->dialogs(), IsEmpty());
    EXPECT_THAT(lines(), IsEmpty());
    EXPECT_EQ(requests_for(package_path), 0u);
}

TEST_F(UpdateTaskTest, AVersionLaterThanOneThatFailedIsOffered)
{
    auto state = m_dir / "state" / "com.vostrel.desktop";
    fs::create_directories(state);
    test::write_file(state / "failed-versions", "0.2.0\n");
    // The signature still names 0.2.0, which plays no part here: the prompt is declined, so the
    // task never gets to verifying a package.
    offer("0.3.0", sign(m_package));
    m_backend->answer_dialogs_with(DialogChoice::Decline);
    run_task(hooks());
    EXPECT_THAT(m_backend->dialogs(), ElementsAre(update_prompt("0.3.0")));
}

// The first start of a version just installed: once its task runs (setup
// done, window shown) the watcher's record goes, and the previous bundle
// with it; also when there is no update server to ask.
TEST_F(UpdateTaskTest, ANewVersionConfirmsItsFirstStartAndThePreviousBundleGoes)
{
    auto state = m_dir / "state" / "com.vostrel.desktop";
    fs::create_directories(state);
    // The record holds two lines, a version and the bundle's path. The version equals the 0.1.0
    // that context() gives the running program, so the record is about this very start.
    test::write_file(state / "update-pending", "0.1.0\n" + m_bundle.string() + "\n");
    auto previous = m_bundle.parent_path() / "vostrel-desktop (previous version)";
    fs::create_directories(previous);
    test::write_file(previous / "vostrel-desktop.bundle", "com.vostrel.desktop\n");
    // Without endpoints the updater cannot be created and the task ends early. The record and the
    // previous bundle must be gone even so, which shows that confirming the start does not depend
    // on the check.
    m_settings["endpoints"] = nlohmann::json::array();
    run_task(hooks());
    EXPECT_FALSE(fs::exists(state / "update-pending"));
    EXPECT_FALSE(fs::exists(previous));
}

TEST_F(UpdateTaskTest, ThePromptNamesTheVersionWithoutItsV)
{
    // The manifest may write the version with a leading "v"; the prompt already supplies the
    // wording around it and shows "0.2.0".
    offer("v0.2.0", sign(m_package));
    m_backend->answer_dialogs_with(DialogChoice::Decline);
    run_task(hooks());
    ASSERT_EQ(m_backend->dialogs().size(), 1u);
    EXPECT_EQ(m_backend->dialogs()[0].message, "Vostrel 0.2.0 is ready. Install it now? Vostrel restarts when it's done.");
    EXPECT_THAT(lines(), IsEmpty());
}

// While the prompt waits for the user, the program goes on: the window
// navigates and its assets are served. Closing the window ends the program,
// and the waiting task with it, silently.
TEST_F(UpdateTaskTest, TheWindowWorksWhileThePromptWaitsAndClosingItEndsTheTask)
{
    // Set on the pool thread once check_for_update has returned, so the test can tell a task that
    // ended from one still waiting. The closures take these locals by reference, so they have to
    // live until the task is over.
    std::promise<void> task_ended;
    auto ended = task_ended.get_future();
    auto task_hooks = hooks();
    shell::Builder app_builder(0, nullptr);
    prepare(app_builder);
    app_builder.setup([&](shell::AppHandle const& app) -> Result<void> {
        VOSTREL_TRY_VOID(open_main_window(app));
        (void)app.spawn_blocking([&, app] {
            check_for_update(app, task_hooks);
            task_ended.set_value();
        });
        return {};
    });
    auto app = app_builder.build(context());
    ASSERT_TRUE(app);
    // run_and_return occupies the test thread, so the user's part is played from a second one. It
    // waits for the prompt first, since the requests below mean something only while it is open.
    // No answer was prepared for the dialog, so it stays open.
    std::thread user([&] {
        ASSERT_TRUE(m_backend->wait_for_dialogs(1, 30s)) << "no prompt";
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(m_backend->request_asset("index.html").status, 200) << "an asset request while the prompt is open";
        // Navigation and closing are posted to the application's main thread. That they run at all
        // shows that the waiting prompt does not block it.
        m_backend->post([&] {
            EXPECT_TRUE(m_backend->request_navigation("main", URL::parse("https://app.vostrel.com/dashboard").release_value()));
            m_backend->close_window("main");
        });
    });
    EXPECT_EQ(app->run_and_return({}), 0);
    user.join();
    // Waits with a limit and does not call get(), so a task that is still stuck on the prompt
    // gives a failure with its reason.
    EXPECT_EQ(ended.wait_for(30s), std::future_status::ready) << "the task still waits for the prompt";
    EXPECT_THAT(lines(), IsEmpty());
    EXPECT_EQ(m_restarts.load(), 0);
    EXPECT_EQ(requests_for(package_path), 0u);
}

// The setup step starts the task on the blocking pool without waiting; a
// second start in the same run does nothing.
TEST_F(UpdateTaskTest, StartsOncePerLaunchWithoutHoldingTheSetupStep)
{
    m_backend->answer_dialogs_with(DialogChoice::Decline);
    auto task_hooks = hooks();
    shell::Builder app_builder(0, nullptr);
    prepare(app_builder);
    app_builder.setup([&](shell::AppHandle const& app) -> Result<void> {
        VOSTREL_TRY_VOID(open_main_window(app));
        start_update_check(app, task_hooks);
        // Starting twice must lead to one check, which the counts at the end verify: one request
        // for the manifest and one dialog.
        start_update_check(app, task_hooks);
        // The check has not run yet: the setup step was not held for it.
        EXPECT_EQ(requests_for("/latest.json"), 0u);
        return {};
    });
    auto app = app_builder.build(context());
    ASSERT_TRUE(app);
    std::thread user([&] {
        EXPECT_TRUE(m_backend->wait_for_dialogs(1, 30s));
        // Leaves time for a second check, if there were one, to reach the server or show its
        // prompt before the window closes; otherwise the counts below could be right by chance.
        std::this_thread::sleep_for(300ms);
        m_backend->post([&] { m_backend->close_window("main"); });
    });
    EXPECT_EQ(app->run_and_return({}), 0);
    user.join();
    EXPECT_EQ(requests_for("/latest.json"), 1u);
    EXPECT_EQ(m_backend->dialogs().size(), 1u);
}
