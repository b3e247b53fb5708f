// The shell's menus and tray icons: accelerators, the menu model and its
// change notices, the standard menu, the one list of menu-command handlers,
// and tray icons, on the in-memory backend.

#include "shell/app.h"
#include "shell/memory/memory_backend.h"
#include "shell/menu.h"
#include "shell/tray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace vostrel;
using namespace vostrel::shell;
using testing::ElementsAre;

namespace {

// Accelerators.

struct AcceleratorCase {
    std::string name;
    std::string text;
    std::string parsed; // the canonical text, or the error's reason
    bool valid;
    friend void PrintTo(AcceleratorCase const& c, std::ostream* out) { *out << c.name; }
};

class AcceleratorTest : public testing::TestWithParam<AcceleratorCase> { };

}

TEST_P(AcceleratorTest, ReadsModifiersAndOneKey)
{
    auto const& c = GetParam();
    auto accelerator = Accelerator::parse(c.text);
    if (c.valid) {
        ASSERT_TRUE(accelerator) << accelerator.error().message;
        EXPECT_EQ(accelerator->text(), c.parsed);
    } else {
        ASSERT_FALSE(accelerator) << "read as " << accelerator->text();
        EXPECT_EQ(accelerator.error().message, "invalid accelerator `" + c.text + "`: " + c.parsed);
        EXPECT_EQ(accelerator.error().kind, ErrorKind::Shell);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AcceleratorTest,
    testing::Values(
        AcceleratorCase { "CmdOrCtrlIsControl", "CmdOrCtrl+N", "Control+N", true },
        AcceleratorCase { "CommandOrControl", "CommandOrControl+1", "Control+1", true },
        AcceleratorCase { "NamesWithoutCase", "ctrl+SHIFT+z", "Control+Shift+Z", true },
        AcceleratorCase { "ModifiersInCanonicalOrder", "Super+Alt+Shift+Control+K", "Control+Shift+Alt+Super+K", true },
        AcceleratorCase { "CmdIsSuper", "Cmd+Q", "Super+Q", true },
        AcceleratorCase { "OptionIsAlt", "Option+F4", "Alt+F4", true },
        AcceleratorCase { "FunctionKeyAlone", "F11", "F11", true },
        AcceleratorCase { "LastFunctionKey", "F24", "F24", true },
        AcceleratorCase { "PlusSign", "Control++", "Control+Plus", true },
        AcceleratorCase { "PlusByName", "Control+plus", "Control+Plus", true },
        AcceleratorCase { "ArrowAlias", "Shift+ArrowUp", "Shift+Up", true },
        AcceleratorCase { "ReturnIsEnter", "Alt+Return", "Alt+Enter", true },
        AcceleratorCase { "Empty", "", "it is empty", false },
        AcceleratorCase { "TrailingJoint", "Control+", "it ends with \"+\"", false },
        AcceleratorCase { "ModifierOnly", "Control+Shift", "no key", false },
        AcceleratorCase { "UnknownKey", "Control+Foo", "unknown key `Foo`", false },
        AcceleratorCase { "KeyBeforeModifier", "N+Control", "`N` is not a modifier", false },
        AcceleratorCase { "TwoKeys", "Control+N+M", "`N` is not a modifier", false },
        AcceleratorCase { "NoF25", "F25", "unknown key `F25`", false },
        AcceleratorCase { "NoF0", "F0", "unknown key `F0`", false },
        AcceleratorCase { "EmptyPart", "Control++N", "an empty part", false }),
    [](auto const& param_info) { return param_info.param.name; });

// The model.

TEST(MenuModel, InsertsRemovesAndRefusesBadPositionsAndCycles)
{
    auto menu = Menu::create("m");
    auto a = MenuItem::create("a", "A");
    auto b = MenuItem::create("b", "B");
    ASSERT_TRUE(menu->append(a));
    ASSERT_TRUE(menu->prepend(b));
    ASSERT_TRUE(menu->insert(MenuSeparator {}, 1));
    auto view = view_of(*menu);
    ASSERT_EQ(view.entries.size(), 3u);
    EXPECT_EQ(view.entries[0].id, "b");
    EXPECT_EQ(view.entries[1].kind, MenuEntryView::Kind::Separator);
    EXPECT_EQ(view.entries[2].id, "a");

    auto past = menu->insert(MenuItem::create("c", "C"), 4);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message, "position 4 is past the end of a menu of 3 entries");
    EXPECT_FALSE(menu->append(std::shared_ptr<MenuItem>()));

    // A menu inside itself, directly or further down, is refused.
    auto inner = Menu::create("inner", "Inner");
    ASSERT_TRUE(menu->append(inner));
    EXPECT_FALSE(menu->append(menu));
    auto cycle = inner->append(menu);
    ASSERT_FALSE(cycle);
    EXPECT_EQ(cycle.error().message, "a menu cannot be placed inside itself");

    EXPECT_TRUE(menu->remove(a));
    EXPECT_FALSE(menu->remove(a));
    auto removed = menu->remove_at(0);
    ASSERT_TRUE(removed);
    EXPECT_EQ(std::get<std::shared_ptr<MenuItem>>(*removed), b);
    EXPECT_FALSE(menu->remove_at(5));
    EXPECT_EQ(menu->size(), 2u);
}

TEST(MenuModel, AChangeAnywhereInATreeReachesItsRootUntilTheEntryIsRemoved)
{
    auto root = Menu::create("root");
    auto submenu = Menu::create("sub", "Sub");
    auto shared = MenuItem::create("shared", "Shared");
    auto other_root = Menu::create("other");
    ASSERT_TRUE(root->append(submenu));
    ASSERT_TRUE(submenu->append(shared));
    ASSERT_TRUE(other_root->append(shared));
    int root_heard = 0, other_heard = 0;
    root->listen([&] { ++root_heard; });
    other_root->listen([&] { ++other_heard; });

    shared->set_label("Renamed");
    EXPECT_EQ(root_heard, 1);
    EXPECT_EQ(other_heard, 1);
    EXPECT_EQ(root->find("shared").has_value(), true);
    EXPECT_EQ(view_of(*root).find("shared")->label, "Renamed");

    ASSERT_TRUE(submenu->remove(shared));
    EXPECT_EQ(root_heard, 2) << "removing is a change too";
    shared->set_enabled(false);
    EXPECT_EQ(root_heard, 2) << "a removed item no longer reaches its old root";
    EXPECT_EQ(other_heard, 2);

    // A menu that goes stops listening to its entries; they live on.
    auto item = MenuItem::create("kept", "Kept");
    {
        auto doomed = Menu::create("doomed");
        ASSERT_TRUE(doomed->append(item));
    }
    item->set_label("Still here");
    EXPECT_EQ(item->label(), "Still here");
}

TEST(MenuModel, ViewCopiesTheTreeInOrderWithItsFlags)
{
    auto root = Menu::create("root");
    auto submenu = Menu::create("sub", "Sub", false);
    ASSERT_TRUE(submenu->append(MenuItem::create("x", "X", false, Accelerator::parse("Control+X").value())));
    ASSERT_TRUE(root->append(submenu));
    ASSERT_TRUE(root->append(MenuSeparator {}));
    ASSERT_TRUE(root->append(MenuItem::native(NativeAction::Copy, "Copy")));
    auto view = view_of(*root);
    EXPECT_EQ(view.id, "root");
    ASSERT_EQ(view.entries.size(), 3u);
    auto const& sub = view.entries[0];
    EXPECT_EQ(sub.kind, MenuEntryView::Kind::Submenu);
    EXPECT_EQ(sub.label, "Sub");
    EXPECT_FALSE(sub.enabled);
    ASSERT_EQ(sub.children.size(), 1u);
    EXPECT_EQ(sub.children[0].id, "x");
    EXPECT_FALSE(sub.children[0].enabled);
    EXPECT_EQ(sub.children[0].accelerator->text(), "Control+X");
    EXPECT_EQ(view.entries[2].id, "shell.copy");
    EXPECT_EQ(view.entries[2].native, NativeAction::Copy);
    EXPECT_EQ(view.find("x"), &sub.children[0]);
    EXPECT_EQ(view.find("nothing"), nullptr);
}

TEST(MenuModel, CheckItemsAndIconsShowInTheViewAndTellTheirMenu)
{
    auto root = Menu::create("root");
    auto check = MenuItem::check("muted", "Muted", true);
    auto plain = MenuItem::create("plain", "Plain");
    ASSERT_TRUE(root->append(check));
    ASSERT_TRUE(root->append(plain));
    int changes = 0;
    root->listen([&] { ++changes; });

    auto icon = MenuIcon::create(1, 2, { 1, 2, 3, 4, 5, 6, 7, 8 });
    ASSERT_TRUE(icon);
    plain->set_icon(*icon);
    check->set_checked(false);
    // A plain item has no check to set: nothing changes, nobody is told.
    plain->set_checked(true);
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(plain->is_check());
    EXPECT_FALSE(plain->checked());

    auto view = view_of(*root);
    EXPECT_TRUE(view.entries[0].check);
    EXPECT_FALSE(view.entries[0].checked);
    EXPECT_FALSE(view.entries[0].icon);
    ASSERT_TRUE(view.entries[1].icon);
    EXPECT_EQ(view.entries[1].icon, icon.value());
    // Views share the icon's pixels; equal pixels are equal icons.
    EXPECT_EQ(view.entries[1].icon->rgba, icon->rgba);
    EXPECT_EQ(*MenuIcon::create(1, 2, { 1, 2, 3, 4, 5, 6, 7, 8 }), *icon);
    EXPECT_NE(*MenuIcon::create(2, 1, { 1, 2, 3, 4, 5, 6, 7, 8 }), *icon);

    EXPECT_EQ(MenuIcon::create(2, 2, { 1, 2, 3 }).error().message, "a menu icon of 2 x 2 pixels needs 16 bytes of RGBA, not 3");
    EXPECT_FALSE(MenuIcon::create(0, 0, {}));
    // A native item is never a check item.
    EXPECT_FALSE(MenuItem::standard(NativeAction::Copy)->is_check());
}

TEST(MenuModel, EntriesInsertedTogetherAreOneChangeAndAllOrNone)
{
    auto root = Menu::create("root");
    auto inner = Menu::create("inner", "Inner");
    ASSERT_TRUE(root->append(inner));
    int changes = 0;
    root->listen([&] { ++changes; });
    ASSERT_TRUE(inner->insert_all({ MenuItem::create("a", "A"), MenuSeparator {}, MenuItem::create("b", "B") }, 0));
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(inner->size(), 3u);
    // The root inside its own submenu: refused, and "c" is not placed
    // either.
    auto refused = inner->insert_all({ MenuItem::create("c", "C"), root }, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "a menu cannot be placed inside itself");
    EXPECT_EQ(inner->size(), 3u);
    EXPECT_FALSE(inner->insert_all({ MenuSeparator {} }, 4));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(inner->insert_all({}, 0));
    EXPECT_EQ(changes, 1) << "nothing placed, nothing changed";
}

TEST(MenuModel, NativeActionsByName)
{
    using enum NativeAction;
    for (auto action : { About, Quit, CloseWindow, Undo, Redo, Cut, Copy, Paste, SelectAll, FullScreen, Minimize, Maximize, Back, Forward, ZoomIn,
             ZoomOut, ActualSize })
        EXPECT_EQ(native_action_named(native_action_name(action)), action);
    EXPECT_EQ(native_action_named("Copy"), std::nullopt);
    EXPECT_EQ(native_action_named(""), std::nullopt);
}

TEST(MenuModel, TheStandardMenu)
{
    auto view = view_of(*standard_menu("Vostrel"));
    struct Expected {
        std::string title;
        std::vector<std::string> items; // label and shortcut, "-" a separator
    };
    std::vector<Expected> expected {
        { "Vostrel", { "About", "-", "Quit Control+Q" } },
        { "File", { "Close Window Control+W" } },
        { "Edit", { "Undo Control+Z", "Redo Control+Shift+Z", "-", "Cut Control+X", "Copy Control+C", "Paste Control+V", "-", "Select All Control+A" } },
        { "View", { "Zoom In Control+Plus", "Zoom Out Control+Minus", "Actual Size Control+0", "-", "Full Screen F11" } },
        { "Window", { "Minimize", "Maximize" } },
    };
    ASSERT_EQ(view.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        auto const& submenu = view.entries[i];
        EXPECT_EQ(submenu.kind, MenuEntryView::Kind::Submenu);
        EXPECT_EQ(submenu.label, expected[i].title);
        EXPECT_TRUE(submenu.enabled);
        std::vector<std::string> items;
        for (auto const& entry : submenu.children) {
            if (entry.kind == MenuEntryView::Kind::Separator) {
                items.push_back("-");
                continue;
            }
            EXPECT_TRUE(entry.native) << entry.label << " is a native item";
            EXPECT_TRUE(entry.enabled);
            EXPECT_EQ(entry.id, "shell." + std::string(native_action_name(*entry.native)));
            items.push_back(entry.label + (entry.accelerator ? " " + entry.accelerator->text() : ""));
        }
        EXPECT_EQ(items, expected[i].items) << expected[i].title;
    }
    EXPECT_EQ(view.entries[0].id, "shell.app");
    // No empty Help menu.
    EXPECT_EQ(view.find("shell.help"), nullptr);
}

// The application's menus, tray icons and handlers.

namespace {

struct ShellMenuTest : testing::Test {
    std::shared_ptr<memory::MemoryBackend> backend = std::make_shared<memory::MemoryBackend>();

    // Runs `body` on the main thread in the setup step, then ends the loop.
    void run(std::function<void(AppHandle const&)> body)
    {
        Builder builder(0, nullptr);
        builder.backend(backend);
        builder.setup([&](AppHandle const& app) -> Result<void> {
            body(app);
            app.exit(0);
            return {};
        });
        Context context;
        context.config.display_name = "Vostrel";
        auto app = builder.build(context);
        ASSERT_TRUE(app) << app.error().message;
        EXPECT_EQ(app->run_and_return({}), 0);
    }

    std::size_t renders() const { return backend->requests_named("set_application_menu").size(); }
};

}

TEST_F(ShellMenuTest, TheStandardMenuIsInPlaceFromTheBuildingOnUntilItIsReplaced)
{
    run([&](AppHandle const& app) {
        ASSERT_TRUE(backend->application_menu());
        EXPECT_EQ(*backend->application_menu(), view_of(*standard_menu("Vostrel")));
        auto standard = app.menu();
        ASSERT_TRUE(standard);

        auto mine = Menu::create("mine");
        ASSERT_TRUE(mine->append(MenuItem::create("a", "A")));
        auto replaced = app.set_menu(mine);
        ASSERT_TRUE(replaced);
        EXPECT_EQ(*replaced, standard) << "the replaced menu is given back";
        EXPECT_EQ(app.menu(), mine);
        EXPECT_EQ(backend->application_menu()->id, "mine");

        // Changes to the shown menu are shown; the replaced one is left.
        auto before = renders();
        std::get<std::shared_ptr<MenuItem>>(mine->entries()[0])->set_label("Changed");
        EXPECT_EQ(renders(), before + 1);
        EXPECT_EQ(backend->application_menu()->find("a")->label, "Changed");
        (void)standard->append(MenuItem::create("late", "Late"));
        EXPECT_EQ(renders(), before + 1);

        ASSERT_TRUE(app.set_menu(nullptr));
        EXPECT_FALSE(backend->application_menu());
    });
}

TEST_F(ShellMenuTest, AMenuTheBackendRefusesLeavesTheMenuThatWasShown)
{
    run([&](AppHandle const& app) {
        auto standard = app.menu();
        backend->fail_request("set_application_menu", "no menus today");
        auto refused = app.set_menu(Menu::create("mine"));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "no menus today");
        EXPECT_EQ(app.menu(), standard);
        EXPECT_EQ(backend->application_menu()->id, "shell.menu_bar");
    });
}

TEST_F(ShellMenuTest, EveryCommandGoesToEveryHandlerInOrderAndNativeItemsToNone)
{
    std::vector<std::string> heard;
    run([&](AppHandle const& app) {
        auto menu = app.standard_menu();
        auto go = Menu::create("go", "Go");
        ASSERT_TRUE(go->append(MenuItem::create("home", "Home", true, Accelerator::parse("CmdOrCtrl+1").value())));
        ASSERT_TRUE(go->append(MenuItem::create("off", "Off", false)));
        auto closed = Menu::create("closed", "Closed", false);
        ASSERT_TRUE(closed->append(MenuItem::create("inside", "Inside")));
        ASSERT_TRUE(go->append(closed));
        ASSERT_TRUE(menu->append(go));
        ASSERT_TRUE(app.set_menu(menu));
        app.on_menu_event([&](AppHandle const&, MenuEvent const& event) { heard.push_back("first " + event.id); });
        TrayIconAttributes tray;
        tray.id = "tray";
        tray.menu = Menu::create("tray_menu");
        ASSERT_TRUE(tray.menu->append(MenuItem::create("open", "Open")));
        tray.on_menu_event = [&](AppHandle const&, MenuEvent const& event) { heard.push_back("tray's " + event.id); };
        ASSERT_TRUE(app.create_tray_icon(std::move(tray)));
        app.on_menu_event([&](AppHandle const&, MenuEvent const& event) { heard.push_back("third " + event.id); });

        EXPECT_TRUE(backend->click_menu_item("home"));
        EXPECT_TRUE(backend->click_tray_menu_item("tray", "open"));
        EXPECT_TRUE(backend->press_accelerator(Accelerator::parse("Control+1").value()));
        EXPECT_FALSE(backend->press_accelerator(Accelerator::parse("Control+2").value()));
        // Disabled, or in a disabled submenu: nothing to choose.
        EXPECT_FALSE(backend->click_menu_item("off"));
        EXPECT_FALSE(backend->click_menu_item("inside"));
        EXPECT_FALSE(backend->click_menu_item("missing"));
        // Native items do their own work.
        EXPECT_TRUE(backend->click_menu_item("shell.copy"));
        EXPECT_TRUE(backend->click_menu_item("shell.about"));
    });
    EXPECT_THAT(heard, ElementsAre("first home", "tray's home", "third home", "first open", "tray's open", "third open", "first home",
                           "tray's home", "third home"));
    EXPECT_THAT(backend->requests_named("editing_command"), ElementsAre(memory::Request { "editing_command", "main", "copy" }));
    EXPECT_EQ(backend->requests_named("about").size(), 1u);
}

TEST_F(ShellMenuTest, TheStandardMenusQuitEndsTheLoopWithStatus0WithoutAHandler)
{
    bool heard = false;
    Builder builder(0, nullptr);
    builder.backend(backend);
    builder.setup([&](AppHandle const& app) -> Result<void> {
        app.on_menu_event([&](AppHandle const&, MenuEvent const&) { heard = true; });
        backend->post([backend = backend] { EXPECT_TRUE(backend->click_menu_item("shell.quit")); });
        return {};
    });
    auto app = builder.build({});
    ASSERT_TRUE(app);
    EXPECT_EQ(app->run_and_return({}), 0);
    EXPECT_FALSE(heard);
    EXPECT_EQ(backend->requests_named("quit").size(), 1u);
}

TEST_F(ShellMenuTest, TrayIconsAreDescribedChangedAndRemoved)
{
    std::vector<TrayIconEvent::Button> clicks;
    run([&](AppHandle const& app) {
        TrayIconAttributes attributes;
        attributes.id = "tray";
        attributes.tooltip = "Tip";
        attributes.icon = TrayImage { 1, 1, { 1, 2, 3, 4 } };
        attributes.menu = Menu::create("tray_menu");
        ASSERT_TRUE(attributes.menu->append(MenuItem::create("open", "Open")));
        attributes.on_tray_icon_event = [&](AppHandle const&, TrayIconEvent const& event) { clicks.push_back(event.button); };
        auto menu = attributes.menu;
        auto tray = app.create_tray_icon(attributes);
        ASSERT_TRUE(tray);
        auto const* view = backend->tray_icon("tray");
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->tooltip, "Tip");
        EXPECT_EQ(view->icon, (TrayImage { 1, 1, { 1, 2, 3, 4 } }));
        EXPECT_EQ(view->menu, view_of(*menu));
        EXPECT_TRUE(view->menu_on_left_click);
        EXPECT_TRUE(view->visible);
        EXPECT_FALSE(view->title);

        // The same identifier twice, an image that does not fit its size.
        auto twice = app.create_tray_icon(attributes);
        ASSERT_FALSE(twice);
        EXPECT_EQ(twice.error().message, "a tray icon with the identifier `tray` already exists");
        TrayIconAttributes bad;
        bad.id = "bad";
        bad.icon = TrayImage { 2, 2, { 1, 2, 3, 4 } };
        auto refused = app.create_tray_icon(bad);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "a tray icon's image must have 2 x 2 RGBA pixels, but has 4 bytes");
        EXPECT_FALSE(app.create_tray_icon(TrayIconAttributes {}));

        // A primary click opens the menu; the other buttons reach the handler.
        EXPECT_TRUE(backend->click_tray_icon("tray"));
        EXPECT_TRUE(backend->click_tray_icon("tray", TrayIconEvent::Button::Right));
        ASSERT_TRUE(tray->set_menu_on_left_click(false));
        EXPECT_TRUE(backend->click_tray_icon("tray"));

        ASSERT_TRUE(tray->set_tooltip("Other"));
        ASSERT_TRUE(tray->set_title("Beside"));
        ASSERT_TRUE(tray->set_visible(false));
        (void)menu->append(MenuItem::create("late", "Late"));
        view = backend->tray_icon("tray");
        EXPECT_EQ(view->tooltip, "Other");
        EXPECT_EQ(view->title, "Beside");
        EXPECT_FALSE(view->visible);
        ASSERT_NE(view->menu->find("late"), nullptr) << "a change to its menu is shown";
        EXPECT_FALSE(tray->set_icon(TrayImage { 3, 3, {} }));
        EXPECT_EQ(backend->tray_icon("tray")->icon, (TrayImage { 1, 1, { 1, 2, 3, 4 } }));

        ASSERT_TRUE(app.tray_by_id("tray"));
        EXPECT_TRUE(app.remove_tray_by_id("tray"));
        EXPECT_FALSE(app.remove_tray_by_id("tray"));
        EXPECT_FALSE(app.tray_by_id("tray"));
        EXPECT_EQ(backend->tray_icon("tray"), nullptr);
        EXPECT_FALSE(tray->set_tooltip("Gone"));
        EXPECT_THAT(backend->requests_named("open_tray_menu"), ElementsAre(memory::Request { "open_tray_menu", "", "tray" }));
    });
    EXPECT_THAT(clicks, ElementsAre(TrayIconEvent::Button::Right, TrayIconEvent::Button::Left));
}

TEST_F(ShellMenuTest, MenusAndTrayIconsAreRefusedOffTheMainThread)
{
    run([&](AppHandle const& app) {
        std::optional<Result<std::shared_ptr<Menu>>> menu;
        std::optional<Result<TrayIcon>> tray;
        app.spawn_blocking([&] {
            menu = app.set_menu(Menu::create("elsewhere"));
            TrayIconAttributes attributes;
            attributes.id = "tray";
            tray = app.create_tray_icon(attributes);
        }).wait();
        ASSERT_TRUE(menu && tray);
        ASSERT_FALSE(*menu);
        EXPECT_EQ(menu->error().message, "menus and tray icons can only be changed on the main thread");
        EXPECT_FALSE(*tray);
    });
}
