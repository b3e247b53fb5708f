// The menu and tray commands on the in-memory backend: what the launcher page
// builds, where it shows, what reaches the page when a user chooses it, the
// limits of what one document may build, arguments a page gets wrong, and
// what happens when the page goes. The application is set up as the program
// sets itself up: its own menu bar, its own tray icon, and a handler that
// hears every command.

#include "shell/bridge/bridge.h"
#include "shell/bridge/page_menus.h"
#include "tests/bridge/bridge_fixture.h"
#include "tests/support/case_name.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

using namespace vostrel;
using namespace vostrel::shell;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

using namespace vostrel::bridge_test;

class PageMenusTest : public BridgeTest {
protected:
    Result<void> set_up_more(AppHandle const& app) override
    {
        auto menu = app.standard_menu();
        auto go = Menu::create("go", "Go");
        (void)go->append(MenuItem::create("home", "Home", true, Accelerator::parse("CmdOrCtrl+1").release_value()));
        (void)menu->append(go);
        VOSTREL_TRY_VOID(app.set_menu(menu));
        app.on_menu_event([this](AppHandle const&, MenuEvent const& event) {
            std::lock_guard lock(m_heard_mutex);
            m_heard.push_back(event.id);
        });
        auto tray_menu = Menu::create();
        (void)tray_menu->append(MenuItem::create("open", "Open Vostrel"));
        TrayIconAttributes tray;
        tray.id = "tray";
        tray.tooltip = "Vostrel";
        tray.menu = tray_menu;
        if (auto created = app.create_tray_icon(std::move(tray)); !created)
            return created.release_error();
        return {};
    }

    // A call of the launcher page that must succeed, and its value.
    Json ok(std::string const& command, Json args = Json::object(), std::optional<std::uint64_t> callback = {}, std::uint64_t document = 1)
    {
        auto answer = call(launcher, command, std::move(args), "main", document, callback);
        EXPECT_TRUE(answer.ok) << command << ": " << answer.text;
        return answer.ok ? Json::parse(answer.text) : Json();
    }
    PageAnswer fails(std::string const& command, Json args = Json::object(), std::uint64_t document = 1)
    {
        return call(launcher, command, std::move(args), "main", document);
    }
    // The id of the handle a `new` gave.
    static Json rid(Json const& made) { return made.is_object() ? made["rid"] : Json(); }

    Json item(std::string const& id, std::string const& text, std::optional<std::uint64_t> callback = {}, std::uint64_t document = 1)
    {
        return rid(ok("menu.new", { { "kind", "item" }, { "id", id }, { "text", text } }, callback, document));
    }
    Json image(std::uint32_t width, std::uint32_t height)
    {
        return ok("image.new", { { "width", width }, { "height", height }, { "rgba", std::vector<int>(std::size_t(width) * height * 4, 200) } });
    }

    std::optional<MenuView> app_menu()
    {
        return on_main([&] { return backend->application_menu(); });
    }
    std::optional<TrayIconView> tray(std::string const& id)
    {
        return on_main([&]() -> std::optional<TrayIconView> {
            auto const* view = backend->tray_icon(id);
            return view ? std::optional<TrayIconView>(*view) : std::nullopt;
        });
    }
    // The shell's identifier of the entry labelled `label` in a view.
    static std::string id_of(std::optional<MenuView> const& view, std::string const& label)
    {
        if (!view)
            return {};
        std::vector<std::vector<MenuEntryView> const*> lists { &view->entries };
        for (std::size_t i = 0; i < lists.size(); ++i) {
            for (auto const& entry : *lists[i]) {
                if (entry.label == label)
                    return entry.id;
                lists.push_back(&entry.children);
            }
        }
        return {};
    }
    bool click(std::string const& label)
    {
        auto id = id_of(app_menu(), label);
        return on_main([&] { return backend->click_menu_item(id); });
    }
    // What reached the page's function `callback`.
    std::vector<Json> events(std::uint64_t callback)
    {
        std::vector<Json> heard;
        for (auto const& [label, event] : backend->page_events()) {
            if (event.callback == callback)
                heard.push_back(Json::parse(event.json));
        }
        return heard;
    }
    std::vector<std::string> heard_by_the_program()
    {
        std::lock_guard lock(m_heard_mutex);
        return m_heard;
    }
    void replace_page()
    {
        on_main([&] {
            backend->replace_page("main");
            return 0;
        });
    }
private:
    std::mutex m_heard_mutex;
    std::vector<std::string> m_heard;
};

}


TEST_F(PageMenusTest, APageBuildsAMenuAndInstallsItAsTheApplicationMenu)
{
    auto icon = image(2, 2);
    auto hello = ok("menu.new", { { "kind", "item" }, { "id", "hello" }, { "text", "Say hello" }, { "accelerator", "CmdOrCtrl+H" }, { "icon", icon } }, 11);
    EXPECT_EQ(hello["id"], "hello");
    auto muted = rid(ok("menu.new", { { "kind", "check" }, { "id", "muted" }, { "text", "Muted" }, { "checked", true } }, 12));
    auto copy = ok("menu.new", { { "kind", "predefined" }, { "action", "copy" } });
    EXPECT_EQ(copy["id"], "shell.copy");
    auto file = rid(ok("menu.new", { { "kind", "submenu" }, { "id", "file" }, { "text", "File" }, { "items", { rid(hello), "separator", muted, rid(copy) } } }));
    auto bar = rid(ok("menu.new", { { "kind", "menu" }, { "items", { file } } }));
    EXPECT_EQ(ok("menu.set_as_app_menu", { { "rid", bar } }), nullptr);

    auto menu = app_menu();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->entries.size(), 1u);
    auto const& shown = menu->entries[0];
    EXPECT_EQ(shown.kind, MenuEntryView::Kind::Submenu);
    EXPECT_EQ(shown.label, "File");
    ASSERT_EQ(shown.children.size(), 4u);
    auto const& say = shown.children[0];
    EXPECT_EQ(say.label, "Say hello");
    EXPECT_EQ(say.accelerator->text(), "Control+H");
    ASSERT_TRUE(say.icon);
    EXPECT_EQ(say.icon->width, 2u);
    EXPECT_EQ(say.icon->rgba->size(), 16u);
    EXPECT_THAT(say.id, StartsWith("bridge.")) << "a page's item has an identifier of the shell's own";
    EXPECT_EQ(shown.children[1].kind, MenuEntryView::Kind::Separator);
    EXPECT_TRUE(shown.children[2].check);
    EXPECT_TRUE(shown.children[2].checked);
    EXPECT_EQ(shown.children[3].native, NativeAction::Copy);
    EXPECT_EQ(shown.children[3].accelerator->text(), "Control+C");

    // Chosen by a click and by its shortcut, the item reaches the page's
    // function; the program's handlers hear only the shell's identifier,
    // which none of the program's commands has.
    ASSERT_TRUE(click("Say hello"));
    ASSERT_TRUE(on_main([&] { return backend->press_accelerator(Accelerator::parse("Control+H").release_value()); }));
    EXPECT_EQ(events(11), (std::vector<Json> { { { "id", "hello" } }, { { "id", "hello" } } }));
    EXPECT_THAT(heard_by_the_program(), testing::Each(StartsWith("bridge.")));
    // A check item turns when chosen, and says how it is now.
    ASSERT_TRUE(click("Muted"));
    EXPECT_EQ(events(12), (std::vector<Json> { { { "id", "muted" }, { "checked", false } } }));
    EXPECT_EQ(ok("menu.is_checked", { { "rid", muted } }), false);
    EXPECT_FALSE(app_menu()->entries[0].children[2].checked);
    // The predefined item does its native work and reaches nobody.
    auto heard = heard_by_the_program().size();
    ASSERT_TRUE(click("Copy"));
    EXPECT_EQ(heard_by_the_program().size(), heard);
    EXPECT_EQ(on_main([&] { return backend->requests_named("editing_command").size(); }), 1u);
}

TEST_F(PageMenusTest, AnItemNamedLikeAProgramCommandDoesNotRunIt)
{
    // "quit" is the program's command to end; the page's item of that name
    // reaches the page alone.
    auto quit = item("quit", "Quit for real", 5);
    auto bar = rid(ok("menu.new", { { "kind", "menu" }, { "items", { quit } } }));
    ok("menu.set_as_app_menu", { { "rid", bar } });
    ASSERT_TRUE(click("Quit for real"));
    EXPECT_EQ(events(5), (std::vector<Json> { { { "id", "quit" } } }));
    EXPECT_THAT(heard_by_the_program(), testing::Not(testing::Contains("quit")));
}

// Changing an item or submenu, as it shows in the installed menu and as the
// page reads it back.
struct ChangeCase {
    std::string name;
    std::string kind; // of the entry changed: "item", "check" or "submenu"
    std::string command;
    Json args;
    std::function<void(MenuEntryView const&)> shows;
    std::string getter;
    Json reads;
    friend void PrintTo(ChangeCase const& c, std::ostream* out) { *out << c.name; }
};

class ChangeTest : public PageMenusTest, public testing::WithParamInterface<ChangeCase> { };

TEST_P(ChangeTest, ShowsInTheInstalledMenuAndReadsBack)
{
    auto const& c = GetParam();
    Json made { { "kind", c.kind }, { "text", "Before" } };
    if (c.kind != "submenu")
        made["accelerator"] = "Control+B";
    if (c.kind != "submenu")
        made["icon"] = image(1, 1);
    auto changed = rid(ok("menu.new", made));
    auto bar = rid(ok("menu.new", { { "kind", "menu" }, { "items", { changed } } }));
    ok("menu.set_as_app_menu", { { "rid", bar } });

    Json args = c.args;
    args["rid"] = changed;
    EXPECT_EQ(ok(c.command, args), nullptr);
    auto menu = app_menu();
    ASSERT_TRUE(menu && menu->entries.size() == 1);
    c.shows(menu->entries[0]);
    if (!c.getter.empty()) {
        EXPECT_EQ(ok(c.getter, { { "rid", changed } }), c.reads);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangeTest,
    testing::Values(
        ChangeCase { "ItemText", "item", "menu.set_text", { { "text", "After" } }, [](auto const& e) { EXPECT_EQ(e.label, "After"); }, "menu.text", "After" },
        ChangeCase { "SubmenuTitle", "submenu", "menu.set_text", { { "text", "After" } }, [](auto const& e) { EXPECT_EQ(e.label, "After"); },
            "menu.text", "After" },
        ChangeCase { "DisabledItem", "item", "menu.set_enabled", { { "enabled", false } }, [](auto const& e) { EXPECT_FALSE(e.enabled); },
            "menu.is_enabled", false },
        ChangeCase { "DisabledSubmenu", "submenu", "menu.set_enabled", { { "enabled", false } }, [](auto const& e) { EXPECT_FALSE(e.enabled); },
            "menu.is_enabled", false },
        ChangeCase { "Accelerator", "item", "menu.set_accelerator", { { "accelerator", "alt+shift+F4" } },
            [](auto const& e) { EXPECT_EQ(e.accelerator->text(), "Shift+Alt+F4"); }, "", nullptr },
        ChangeCase { "NoAccelerator", "check", "menu.set_accelerator", { { "accelerator", nullptr } },
            [](auto const& e) { EXPECT_FALSE(e.accelerator); }, "", nullptr },
        ChangeCase { "Checked", "check", "menu.set_checked", { { "checked", true } },
            [](auto const& e) {
                EXPECT_TRUE(e.check);
                EXPECT_TRUE(e.checked);
            },
            "menu.is_checked", true },
        ChangeCase { "NoIcon", "item", "menu.set_icon", { { "icon", nullptr } }, [](auto const& e) { EXPECT_FALSE(e.icon); }, "", nullptr }),
    [](auto const& param_info) { return param_info.param.name; });

TEST_F(PageMenusTest, AnItemsIconComesFromAnImageThePageHolds)
{
    auto changed = item("pic", "Picture");
    auto bar = rid(ok("menu.new", { { "kind", "menu" }, { "items", { changed } } }));
    ok("menu.set_as_app_menu", { { "rid", bar } });
    auto pixels = image(64, 64);
    ok("menu.set_icon", { { "rid", changed }, { "icon", pixels } });
    auto shown = app_menu()->entries[0];
    ASSERT_TRUE(shown.icon);
    EXPECT_EQ(shown.icon->width, 64u);
    EXPECT_EQ(shown.icon->height, 64u);
    // The icon is the item's own: closing the image changes nothing.
    ok("resources.close", { { "rid", pixels } });
    EXPECT_EQ(app_menu()->entries[0].icon, shown.icon);
}

TEST_F(PageMenusTest, EntriesAreAddedTakenOutAndListed)
{
    auto a = item("a", "A");
    auto b = item("b", "B");
    auto c = item("c", "C");
    auto inner = item("inner", "Inner");
    auto sub = rid(ok("menu.new", { { "kind", "submenu" }, { "id", "sub" }, { "text", "Sub" }, { "items", { inner } } }));
    auto menu = rid(ok("menu.new", { { "kind", "menu" }, { "id", "top" } }));

    ok("menu.append", { { "rid", menu }, { "items", { b, "separator" } } });
    ok("menu.prepend", { { "rid", menu }, { "items", { a, sub } } });
    ok("menu.insert", { { "rid", menu }, { "items", { c } }, { "position", 3 } });
    auto listed = ok("menu.items", { { "rid", menu } });
    EXPECT_EQ(listed, (Json { { { "kind", "item" }, { "id", "a" }, { "rid", a } }, { { "kind", "submenu" }, { "id", "sub" }, { "rid", sub } },
                          { { "kind", "item" }, { "id", "b" }, { "rid", b } }, { { "kind", "item" }, { "id", "c" }, { "rid", c } },
                          { { "kind", "separator" } } }));

    // Found by the page's identifier, in submenus too; nothing for another.
    EXPECT_EQ(ok("menu.get", { { "rid", menu }, { "id", "inner" } }), (Json { { "kind", "item" }, { "id", "inner" }, { "rid", inner } }));
    EXPECT_EQ(ok("menu.get", { { "rid", menu }, { "id", "nothing" } }), nullptr);

    EXPECT_EQ(ok("menu.remove", { { "rid", menu }, { "item", sub } }), nullptr);
    EXPECT_EQ(ok("menu.remove_at", { { "rid", menu }, { "position", 3 } }), (Json { { "kind", "separator" } }));
    // An entry whose handle the page closed gets a new handle when listed.
    ok("resources.close", { { "rid", b } });
    auto taken = ok("menu.remove_at", { { "rid", menu }, { "position", 1 } });
    EXPECT_EQ(taken["id"], "b");
    EXPECT_NE(taken["rid"], b);
    EXPECT_EQ(ok("menu.text", { { "rid", taken["rid"] } }), "B");
    listed = ok("menu.items", { { "rid", menu } });
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], "a");
    EXPECT_EQ(listed[1]["id"], "c");
    // One item may show in several menus.
    ok("menu.append", { { "rid", sub }, { "items", { a } } });
    EXPECT_EQ(ok("menu.items", { { "rid", sub } }).size(), 2u);
}

TEST_F(PageMenusTest, ManyEntriesPlacedAtOnceAreShownAnewOnce)
{
    auto bar = rid(ok("menu.new", { { "kind", "menu" } }));
    ok("menu.set_as_app_menu", { { "rid", bar } });
    auto renders = [&] { return on_main([&] { return backend->requests_named("set_application_menu").size(); }); };
    auto before = renders();
    Json entries = Json::array();
    for (int i = 0; i < 50; ++i)
        entries.push_back(i % 2 ? Json("separator") : item("i" + std::to_string(i), "Item " + std::to_string(i)));
    ok("menu.append", { { "rid", bar }, { "items", entries } });
    EXPECT_EQ(renders(), before + 1);
    EXPECT_EQ(app_menu()->entries.size(), 50u);
}

TEST_F(PageMenusTest, TheStandardMenuBecomesThePagesOwn)
{
    auto made = ok("menu.create_default");
    EXPECT_EQ(made["id"], "shell.menu_bar");
    auto bar = rid(made);
    auto listed = ok("menu.items", { { "rid", bar } });
    std::vector<std::string> ids;
    for (auto const& entry : listed) {
        EXPECT_EQ(entry["kind"], "submenu");
        ids.push_back(entry["id"]);
    }
    EXPECT_EQ(ids, (std::vector<std::string> { "shell.app", "shell.file", "shell.edit", "shell.view", "shell.window" }));
    auto copy = ok("menu.get", { { "rid", bar }, { "id", "shell.copy" } });
    EXPECT_EQ(copy["kind"], "predefined");
    ok("menu.set_text", { { "rid", copy["rid"] }, { "text", "Copy it" } });
    ok("menu.append", { { "rid", listed[4]["rid"] }, { "items", { item("guide", "Guide", 3) } } });
    ok("menu.set_as_app_menu", { { "rid", bar } });
    ASSERT_TRUE(click("Copy it"));
    ASSERT_TRUE(click("Guide"));
    EXPECT_EQ(events(3), (std::vector<Json> { { { "id", "guide" } } }));
}

TEST_F(PageMenusTest, WindowMenusAndContextMenus)
{
    auto before = app_menu();
    auto bar = rid(ok("menu.new", { { "kind", "menu" }, { "items", { item("w", "Window thing", 4) } } }));
    ok("menu.set_as_window_menu", { { "rid", bar } });
    EXPECT_EQ(app_menu(), before) << "a window's menu leaves the application menu as it was";
    auto window_menu = on_main([&]() -> std::optional<MenuView> {
        auto const* view = backend->window_menu("main");
        return view ? std::optional<MenuView>(*view) : std::nullopt;
    });
    ASSERT_TRUE(window_menu);
    ASSERT_EQ(window_menu->entries.size(), 1u);
    auto id = window_menu->entries[0].id;
    ASSERT_TRUE(on_main([&] { return backend->click_menu_item(id, "main"); }));
    EXPECT_EQ(events(4).size(), 1u);
    // Another window's menu, by its label.
    ok("menu.set_as_window_menu", { { "rid", bar }, { "window", "other" } });
    EXPECT_TRUE(on_main([&] { return backend->window_menu("other") != nullptr; }));

    auto context = rid(ok("menu.new", { { "kind", "menu" }, { "items", { item("ctx", "Context thing", 6), "separator" } } }));
    ok("menu.popup", { { "rid", context }, { "position", { { "x", 10 }, { "y", 20.5 } } } });
    auto popup = on_main([&] { return backend->popup(); });
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->label, "main");
    EXPECT_EQ(popup->position, (LogicalPosition { 10, 20.5 }));
    EXPECT_EQ(popup->menu.entries.size(), 2u);
    auto ctx = popup->menu.entries[0].id;
    ASSERT_TRUE(on_main([&] { return backend->click_popup_item(ctx); }));
    EXPECT_EQ(events(6), (std::vector<Json> { { { "id", "ctx" } } }));
    // At the pointer, without a position.
    ok("menu.popup", { { "rid", context } });
    EXPECT_FALSE(on_main([&] { return backend->popup()->position.has_value(); }));

    // No system help or window-list menu here: accepted, and nothing changes.
    auto help = rid(ok("menu.new", { { "kind", "submenu" }, { "text", "Help" } }));
    auto requests = on_main([&] { return backend->requests().size(); });
    EXPECT_EQ(ok("menu.set_as_help_menu", { { "rid", help } }), nullptr);
    EXPECT_EQ(ok("menu.set_as_windows_menu", { { "rid", help } }), nullptr);
    EXPECT_EQ(on_main([&] { return backend->requests().size(); }), requests);

    // A window that closes takes its menu with it; the page's going later
    // finds nothing to put back there.
    on_main([&] {
        backend->close_window("other");
        return 0;
    });
    replace_page();
    EXPECT_FALSE(on_main([&] { return backend->window_menu("main") != nullptr; }));
    EXPECT_EQ(app_menu(), before);
}

TEST_F(PageMenusTest, WhenThePageGoesTheProgramsMenuComesBackAndItsTrayIconsGo)
{
    auto program_menu = app_menu();
    ASSERT_TRUE(program_menu);
    auto leaving = item("leaving", "Leaving", 8);
    auto bar = rid(ok("menu.new", { { "kind", "menu" }, { "items", { leaving } } }));
    ok("menu.set_as_app_menu", { { "rid", bar } });
    // A second page menu over the first: the program's still comes back.
    auto second = rid(ok("menu.new", { { "kind", "menu" }, { "items", { leaving } } }));
    ok("menu.set_as_app_menu", { { "rid", second } });
    ok("menu.set_as_window_menu", { { "rid", bar } });
    auto tray_made = ok("tray.new", { { "id", "page-tray" }, { "tooltip", "Page" }, { "menu", bar } });
    ok("menu.popup", { { "rid", bar } });
    ASSERT_TRUE(tray("page-tray"));
    ASSERT_NE(app_menu(), program_menu);

    replace_page();
    EXPECT_EQ(app_menu(), program_menu) << "the program's own menu is back";
    EXPECT_FALSE(on_main([&] { return backend->window_menu("main") != nullptr; })) << "the window shows the application menu again";
    EXPECT_FALSE(tray("page-tray")) << "the page's tray icon left the panel";
    ASSERT_TRUE(tray("tray")) << "the program's tray icon stays";
    EXPECT_EQ(tray("tray")->tooltip, "Vostrel");
    // A context menu still open from the page reaches nobody now.
    auto stale = on_main([&] { return backend->popup()->menu.entries[0].id; });
    EXPECT_TRUE(on_main([&] { return backend->click_popup_item(stale); }));
    EXPECT_TRUE(events(8).empty());
    // The old page's handles are gone; the new page starts afresh.
    EXPECT_EQ(fails("menu.text", { { "rid", leaving } }), PageAnswer::error("no menu or menu item with the id " + leaving.dump()));
    EXPECT_EQ(fails("menu.text", { { "rid", leaving } }, 2), PageAnswer::error("no menu or menu item with the id " + leaving.dump()));
    EXPECT_EQ(ok("tray.get_by_id", { { "id", "page-tray" } }, {}, 2), nullptr);
    EXPECT_TRUE(ok("tray.new", { { "id", "page-tray" } }, {}, 2).is_object()) << "the identifier is free again";
    (void)tray_made;
}

TEST_F(PageMenusTest, AMenuTheProgramInstalledSinceStaysWhenThePageGoes)
{
    auto bar = rid(ok("menu.new", { { "kind", "menu" }, { "items", { item("x", "X") } } }));
    ok("menu.set_as_app_menu", { { "rid", bar } });
    on_main([&] {
        auto own = Menu::create("program.later");
        (void)own->append(MenuItem::create("later", "Later"));
        (void)m_app->set_menu(own);
        return 0;
    });
    replace_page();
    ASSERT_TRUE(app_menu());
    EXPECT_EQ(app_menu()->id, "program.later");
}

TEST_F(PageMenusTest, APageMakesChangesAndRemovesItsTrayIcons)
{
    auto icon = image(16, 16);
    auto menu = rid(ok("menu.new", { { "kind", "menu" }, { "items", { item("hi", "Hi", 21) } } }));
    auto made = ok("tray.new",
        { { "id", "mine" }, { "tooltip", "From the page" }, { "title", "Page" }, { "icon", icon }, { "menu", menu }, { "show_menu_on_left_click", false } },
        22);
    EXPECT_EQ(made["id"], "mine");
    auto handle = rid(made);
    auto shown = tray("mine");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->tooltip, "From the page");
    EXPECT_EQ(shown->title, "Page");
    ASSERT_TRUE(shown->icon);
    EXPECT_EQ(shown->icon->width, 16u);
    EXPECT_EQ(shown->icon->rgba.size(), 16u * 16 * 4);
    ASSERT_TRUE(shown->menu);
    EXPECT_FALSE(shown->menu_on_left_click);
    EXPECT_TRUE(shown->visible);

    // Clicks on the icon reach the page's function; its menu's items their
    // own.
    ASSERT_TRUE(on_main([&] { return backend->click_tray_icon("mine", TrayIconEvent::Button::Left); }));
    ASSERT_TRUE(on_main([&] { return backend->click_tray_icon("mine", TrayIconEvent::Button::Right); }));
    EXPECT_EQ(events(22), (std::vector<Json> { { { "id", "mine" }, { "button", "left" }, { "position", { { "x", 0 }, { "y", 0 } } } },
                              { { "id", "mine" }, { "button", "right" }, { "position", { { "x", 0 }, { "y", 0 } } } } }));
    auto hi = shown->menu->entries[0].id;
    ASSERT_TRUE(on_main([&] { return backend->click_tray_menu_item("mine", hi); }));
    EXPECT_EQ(events(21), (std::vector<Json> { { { "id", "hi" } } }));
    // The menu's changes show on the panel.
    ok("menu.set_text", { { "rid", ok("menu.get", { { "rid", menu }, { "id", "hi" } })["rid"] }, { "text", "Hello" } });
    EXPECT_EQ(tray("mine")->menu->entries[0].label, "Hello");

    EXPECT_EQ(ok("tray.get_by_id", { { "id", "mine" } }), handle);
    EXPECT_EQ(ok("tray.rect", { { "rid", handle } }), nullptr);
    EXPECT_EQ(ok("tray.set_temp_dir_path", { { "rid", handle }, { "path", "/tmp" } }), nullptr);
    // An identifier of its own when the page gives none.
    auto unnamed = ok("tray.new");
    EXPECT_EQ(unnamed["id"], "tray-1");
    EXPECT_TRUE(tray("tray-1"));

    EXPECT_EQ(ok("tray.remove_by_id", { { "id", "mine" } }), nullptr);
    EXPECT_FALSE(tray("mine"));
    EXPECT_EQ(ok("tray.get_by_id", { { "id", "mine" } }), nullptr);
    // Closing its handle takes an icon off the panel too.
    ok("resources.close", { { "rid", unnamed["rid"] } });
    EXPECT_FALSE(tray("tray-1"));
    // The program's own icon is nobody's to find or remove.
    EXPECT_EQ(ok("tray.get_by_id", { { "id", "tray" } }), nullptr);
    EXPECT_TRUE(tray("tray"));
}

// Changing a tray icon, as the panel gets it.
struct TrayChangeCase {
    std::string name;
    std::string command;
    Json args;
    std::function<void(TrayIconView const&)> shows;
    friend void PrintTo(TrayChangeCase const& c, std::ostream* out) { *out << c.name; }
};

class TrayChangeTest : public PageMenusTest, public testing::WithParamInterface<TrayChangeCase> { };

TEST_P(TrayChangeTest, ShowsOnThePanel)
{
    auto const& c = GetParam();
    auto handle = rid(ok("tray.new", { { "id", "t" }, { "tooltip", "Before" }, { "title", "Before" }, { "icon", image(4, 4) } }));
    Json args = c.args;
    args["rid"] = handle;
    // Images and menus named by the placeholders "image" and "menu".
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (*it == "$image")
            *it = image(8, 8);
        else if (*it == "$menu")
            *it = rid(ok("menu.new", { { "kind", "menu" }, { "items", { "separator" } } }));
    }
    EXPECT_EQ(ok(c.command, args), nullptr);
    auto shown = tray("t");
    ASSERT_TRUE(shown);
    c.shows(*shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrayChangeTest,
    testing::Values(TrayChangeCase { "Tooltip", "tray.set_tooltip", { { "tooltip", "After" } }, [](auto const& view) { EXPECT_EQ(view.tooltip, "After"); } },
        TrayChangeCase { "NoTooltip", "tray.set_tooltip", { { "tooltip", nullptr } }, [](auto const& view) { EXPECT_FALSE(view.tooltip); } },
        TrayChangeCase { "Title", "tray.set_title", { { "title", "After" } }, [](auto const& view) { EXPECT_EQ(view.title, "After"); } },
        TrayChangeCase { "NoTitle", "tray.set_title", { { "title", nullptr } }, [](auto const& view) { EXPECT_FALSE(view.title); } },
        TrayChangeCase { "Hidden", "tray.set_visible", { { "visible", false } }, [](auto const& view) { EXPECT_FALSE(view.visible); } },
        TrayChangeCase { "Icon", "tray.set_icon", { { "icon", "$image" } }, [](auto const& view) { EXPECT_EQ(view.icon->width, 8u); } },
        TrayChangeCase { "NoIcon", "tray.set_icon", { { "icon", nullptr } }, [](auto const& view) { EXPECT_FALSE(view.icon); } },
        TrayChangeCase { "Template", "tray.set_icon_as_template", { { "icon_as_template", true } }, [](auto const& view) { EXPECT_TRUE(view.icon_is_template); } },
        TrayChangeCase { "Menu", "tray.set_menu", { { "menu", "$menu" } },
            [](auto const& view) {
                ASSERT_TRUE(view.menu);
                EXPECT_EQ(view.menu->entries.size(), 1u);
            } },
        TrayChangeCase { "NoMenu", "tray.set_menu", { { "menu", nullptr } }, [](auto const& view) { EXPECT_FALSE(view.menu); } },
        TrayChangeCase { "MenuOnLeftClick", "tray.set_show_menu_on_left_click", { { "show_menu_on_left_click", false } },
            [](auto const& view) { EXPECT_FALSE(view.menu_on_left_click); } }),
    [](auto const& param_info) { return param_info.param.name; });

// What one document may build.

TEST_F(PageMenusTest, MenusAreNestedAtMostSixteenLevelsDeep)
{
    // A submenu without submenus is one level; each one around it adds one.
    auto inner = rid(ok("menu.new", { { "kind", "submenu" }, { "text", "1" } }));
    for (int level = 2; level <= 16; ++level)
        inner = rid(ok("menu.new", { { "kind", "submenu" }, { "text", std::to_string(level) }, { "items", { inner } } }));
    auto too_deep = fails("menu.new", { { "kind", "menu" }, { "items", { inner } } });
    EXPECT_EQ(too_deep, PageAnswer::error("menus may be nested at most 16 levels deep"));
    // Placing a menu into one already inside a tall tree counts the tree
    // above it too.
    auto low = rid(ok("menu.new", { { "kind", "submenu" }, { "text", "low" } }));
    auto top = rid(ok("menu.new", { { "kind", "menu" }, { "items", { low } } }));
    auto tall = rid(ok("menu.new", { { "kind", "submenu" }, { "text", "tall" } }));
    for (int level = 2; level <= 15; ++level)
        tall = rid(ok("menu.new", { { "kind", "submenu" }, { "text", "t" }, { "items", { tall } } }));
    EXPECT_EQ(fails("menu.append", { { "rid", low }, { "items", { tall } } }), PageAnswer::error("menus may be nested at most 16 levels deep"));
    EXPECT_EQ(ok("menu.items", { { "rid", low } }), Json::array()) << "a refused placement places nothing";
    (void)top;
}

TEST_F(PageMenusTest, AMenuCannotBePlacedInsideItself)
{
    auto outer = rid(ok("menu.new", { { "kind", "submenu" }, { "text", "outer" } }));
    auto inner = rid(ok("menu.new", { { "kind", "submenu" }, { "text", "inner" } }));
    ok("menu.append", { { "rid", outer }, { "items", { inner } } });
    EXPECT_EQ(fails("menu.append", { { "rid", outer }, { "items", { outer } } }), PageAnswer::error("a menu cannot be placed inside itself"));
    EXPECT_EQ(fails("menu.append", { { "rid", inner }, { "items", { outer } } }), PageAnswer::error("a menu cannot be placed inside itself"));
}

TEST_F(PageMenusTest, EveryPlacementOfASharedSubmenuCounts)
{
    // A submenu of 100 entries placed 10 times is a tree of 10 x 101
    // entries; once more is past 1024. Without this, a few dozen shared
    // submenus nested in one another would make a tree no memory holds
    // each time the menu is shown.
    auto shared = rid(ok("menu.new", { { "kind", "submenu" }, { "text", "shared" }, { "items", Json(std::vector<std::string>(100, "separator")) } }));
    auto menu = rid(ok("menu.new", { { "kind", "menu" }, { "items", Json(std::vector<Json>(10, shared)) } }));
    EXPECT_EQ(fails("menu.append", { { "rid", menu }, { "items", { shared } } }),
        PageAnswer::error("a menu with all its submenus may hold at most 1024 entries"));
    // Shared twice at each level, a tree doubles with each: 202, 406 and
    // 814 entries, and then 1630, too many.
    auto level = shared;
    for (int depth = 2; depth <= 4; ++depth)
        level = rid(ok("menu.new", { { "kind", "submenu" }, { "text", std::to_string(depth) }, { "items", { level, level } } }));
    EXPECT_EQ(fails("menu.new", { { "kind", "submenu" }, { "text", "5" }, { "items", { level, level } } }),
        PageAnswer::error("a menu with all its submenus may hold at most 1024 entries"));
}

TEST_F(PageMenusTest, ADocumentsMenusHoldAtMost4096Entries)
{
    auto separators = Json(std::vector<std::string>(1024, "separator"));
    EXPECT_EQ(fails("menu.new", { { "kind", "menu" }, { "items", Json(std::vector<std::string>(1025, "separator")) } }),
        PageAnswer::error("invalid args for `menu.new`: `items` may hold at most 1024 entries"));
    for (int i = 0; i < 3; ++i)
        ok("menu.new", { { "kind", "menu" }, { "items", separators } });
    auto last = rid(ok("menu.new", { { "kind", "menu" }, { "items", separators } }));
    EXPECT_EQ(fails("menu.new", { { "kind", "menu" }, { "items", { "separator" } } }),
        PageAnswer::error("this page's menus may hold at most 4096 entries"));
    // Another document has room of its own; and taking entries out makes
    // room again.
    EXPECT_TRUE(ok("menu.new", { { "kind", "menu" }, { "items", { "separator" } } }, {}, 2).is_object());
    ok("menu.remove_at", { { "rid", last }, { "position", 0 } });
    EXPECT_TRUE(ok("menu.new", { { "kind", "menu" }, { "items", { "separator" } } }).is_object());
}

TEST_F(PageMenusTest, ADocumentMakesAtMost1024MenusAndItemsThatLive)
{
    std::vector<Json> made;
    for (std::size_t i = 0; i < bridge::max_menu_nodes_per_document; ++i) {
        auto answer = call(launcher, "menu.new", { { "kind", "item" }, { "text", "x" } });
        ASSERT_TRUE(answer.ok) << i << ": " << answer.text;
        made.push_back(Json::parse(answer.text)["rid"]);
    }
    EXPECT_EQ(fails("menu.new", { { "kind", "item" }, { "text", "x" } }), PageAnswer::error("this page has made 1024 menus and items already"));
    // Dropped, an item no longer counts: a page may make and drop items for
    // as long as it likes.
    ok("resources.close", { { "rid", made.back() } });
    for (int i = 0; i < 3000; ++i) {
        auto again = call(launcher, "menu.new", { { "kind", "item" }, { "text", "y" } });
        ASSERT_TRUE(again.ok) << i << ": " << again.text;
        ASSERT_TRUE(call(launcher, "resources.close", { { "rid", Json::parse(again.text)["rid"] } }).ok);
    }
}

TEST_F(PageMenusTest, ADocumentHasAtMostEightTrayIcons)
{
    for (std::size_t i = 0; i < bridge::max_tray_icons_per_document; ++i)
        ASSERT_TRUE(call(launcher, "tray.new").ok) << i;
    EXPECT_EQ(fails("tray.new"), PageAnswer::error("this page has 8 tray icons already"));
}

TEST_F(PageMenusTest, AHostedPageIsRefusedMenusAndTrayIcons)
{
    for (auto command : { "menu.new", "menu.create_default", "menu.set_as_app_menu", "tray.new", "tray.remove_by_id", "tray.set_tooltip" })
        EXPECT_EQ(call(hosted, command, { { "kind", "menu" } }), refused(command));
    EXPECT_EQ(tray("tray")->tooltip, "Vostrel");
}

// Arguments a page gets wrong: each is refused with its reason, and
// nothing changes. "$item", "$check", "$submenu", "$menu", "$image",
// "$large_image", "$huge_image" and "$tray" stand for handles the page holds, in the
// arguments and in the expected text.
struct BadCase {
    std::string name;
    std::string command;
    Json args;
    std::string error;
    std::optional<std::uint64_t> callback {};
    friend void PrintTo(BadCase const& c, std::ostream* out) { *out << c.name; }
};

class BadArgumentsTest : public PageMenusTest, public testing::WithParamInterface<BadCase> { };

TEST_P(BadArgumentsTest, AreRefusedWithTheirReason)
{
    auto const& c = GetParam();
    std::map<std::string, Json> handles {
        { "$item", item("an-item", "An item") },
        { "$check", rid(ok("menu.new", { { "kind", "check" }, { "text", "A check" } })) },
        { "$submenu", rid(ok("menu.new", { { "kind", "submenu" }, { "text", "A submenu" } })) },
        { "$menu", rid(ok("menu.new", { { "kind", "menu" } })) },
        { "$image", image(1, 1) },
        { "$large_image", image(65, 65) },
        { "$huge_image", image(257, 1) },
        { "$tray", rid(ok("tray.new", { { "id", "t" } })) },
    };
    std::function<void(Json&)> substitute = [&](Json& value) {
        if (value.is_string() && handles.contains(value.get<std::string>()))
            value = handles[value.get<std::string>()];
        else if (value.is_structured())
            for (auto& inner : value)
                substitute(inner);
    };
    Json args = c.args;
    substitute(args);
    std::string expected = c.error;
    for (auto const& [placeholder, id] : handles) {
        for (auto at = expected.find(placeholder); at != std::string::npos; at = expected.find(placeholder))
            expected.replace(at, placeholder.size(), id.dump());
    }
    auto menu_before = app_menu();
    auto tray_before = tray("t");
    EXPECT_EQ(call(launcher, c.command, args, "main", 1, c.callback), PageAnswer::error(expected));
    EXPECT_EQ(app_menu(), menu_before);
    EXPECT_EQ(tray("t"), tray_before);
}

std::string invalid(std::string const& command, std::string const& text)
{
    return "invalid args for `" + command + "`: " + text;
}

INSTANTIATE_TEST_SUITE_P(Menus, BadArgumentsTest,
    testing::Values(BadCase { "NoKind", "menu.new", Json::object(), invalid("menu.new", "`kind` is missing") },
        BadCase { "UnknownKind", "menu.new", { { "kind", "button" } },
            invalid("menu.new", "`kind` must be \"menu\", \"submenu\", \"item\", \"check\" or \"predefined\"") },
        BadCase { "UnknownMember", "menu.new", { { "kind", "item" }, { "text", "a" }, { "colour", "red" } }, invalid("menu.new", "unknown member `colour`") },
        BadCase { "LongUnknownMember", "menu.new", { { "kind", "menu" }, { std::string(100, 'm'), 1 } },
            invalid("menu.new", "unknown member `" + std::string(64, 'm') + "…`") },
        BadCase { "TextOnAMenu", "menu.new", { { "kind", "menu" }, { "text", "a" } }, invalid("menu.new", "unknown member `text`") },
        BadCase { "NoText", "menu.new", { { "kind", "item" } }, invalid("menu.new", "`text` is missing") },
        BadCase { "TextNotAString", "menu.new", { { "kind", "item" }, { "text", 5 } }, invalid("menu.new", "`text` must be a string, not a number") },
        BadCase { "HugeText", "menu.new", { { "kind", "item" }, { "text", std::string(1025, 'x') } },
            invalid("menu.new", "`text` must be at most 1024 bytes long") },
        BadCase { "TextWithNul", "menu.new", { { "kind", "item" }, { "text", std::string("a\0b", 3) } },
            invalid("menu.new", "`text` must not hold NUL characters") },
        BadCase { "EmptyId", "menu.new", { { "kind", "item" }, { "text", "a" }, { "id", "" } }, invalid("menu.new", "`id` must not be empty") },
        BadCase { "HugeId", "menu.new", { { "kind", "item" }, { "text", "a" }, { "id", std::string(257, 'i') } },
            invalid("menu.new", "`id` must be at most 256 bytes long") },
        BadCase { "EnabledNotABoolean", "menu.new", { { "kind", "item" }, { "text", "a" }, { "enabled", 1 } },
            invalid("menu.new", "`enabled` must be a boolean, not a number") },
        BadCase { "UnknownKey", "menu.new", { { "kind", "item" }, { "text", "a" }, { "accelerator", "Control+Nope" } },
            invalid("menu.new", "invalid accelerator `Control+Nope`: unknown key `Nope`") },
        BadCase { "HugeAccelerator", "menu.new", { { "kind", "item" }, { "text", "a" }, { "accelerator", std::string(65, 'A') } },
            invalid("menu.new", "`accelerator` must be at most 64 bytes long") },
        BadCase { "IconTooLarge", "menu.new", { { "kind", "item" }, { "text", "a" }, { "icon", "$large_image" } },
            "an item's icon may be at most 64 x 64 pixels, not 65 x 65" },
        BadCase { "IconNotAnImage", "menu.new", { { "kind", "item" }, { "text", "a" }, { "icon", "$item" } }, "no image with the id $item" },
        BadCase { "UnknownAction", "menu.new", { { "kind", "predefined" }, { "action", "explode" } },
            invalid("menu.new", "`action` must be one of \"about\", \"quit\", \"close_window\", \"undo\", \"redo\", \"cut\", \"copy\", \"paste\", "
                                "\"select_all\", \"full_screen\", \"minimize\", \"maximize\"") },
        BadCase { "HandlerOnAMenu", "menu.new", { { "kind", "menu" } }, invalid("menu.new", "only items and check items take a `handler`"), 7 },
        BadCase { "HandlerNotAFunction", "menu.new", { { "kind", "item" }, { "text", "a" }, { "handler", "go" } },
            invalid("menu.new", "unknown member `handler`") },
        BadCase { "ItemsNotAnArray", "menu.new", { { "kind", "menu" }, { "items", "separator" } },
            invalid("menu.new", "`items` must be an array of ids of items and submenus, or \"separator\"") },
        BadCase { "ItemsWithAnObject", "menu.new", { { "kind", "menu" }, { "items", { { { "id", 1 } } } } },
            invalid("menu.new", "`items` must hold ids of items and submenus, or \"separator\"") },
        BadCase { "ItemsWithAMenu", "menu.new", { { "kind", "menu" }, { "items", { "$menu" } } },
            "`menu.new` takes items and submenus in `items`, and $menu is a menu" },
        BadCase { "ItemsWithATray", "menu.append", { { "rid", "$menu" }, { "items", { "$tray" } } }, "no menu or menu item with the id $tray" },
        BadCase { "ItemsUnknown", "menu.append", { { "rid", "$menu" }, { "items", { 99999 } } }, "no menu or menu item with the id 99999" },
        BadCase { "AppendToAnItem", "menu.append", { { "rid", "$item" }, { "items", Json::array() } },
            "`menu.append` takes a menu or a submenu, and $item is an item" },
        BadCase { "AppendWithoutItems", "menu.append", { { "rid", "$menu" } }, invalid("menu.append", "`items` is missing") },
        BadCase { "RidNotANumber", "menu.items", { { "rid", "1" } }, invalid("menu.items", "`rid` must be a whole number, not a string") },
        BadCase { "RidOfAnImage", "menu.items", { { "rid", "$image" } }, "no menu or menu item with the id $image" },
        BadCase { "InsertPastTheEnd", "menu.insert", { { "rid", "$menu" }, { "items", { "separator" } }, { "position", 5 } },
            "position 5 is past the end of a menu of 0 entries" },
        BadCase { "NegativePosition", "menu.insert", { { "rid", "$menu" }, { "items", { "separator" } }, { "position", -1 } },
            invalid("menu.insert", "`position` must be from 0 to 4294967295") },
        BadCase { "RemoveAtPastTheEnd", "menu.remove_at", { { "rid", "$menu" }, { "position", 0 } }, "no entry at position 0 of a menu of 0 entries" },
        BadCase { "RemoveWhatIsNotThere", "menu.remove", { { "rid", "$menu" }, { "item", "$item" } }, "the menu $menu does not hold $item" },
        BadCase { "GetWithoutId", "menu.get", { { "rid", "$menu" } }, invalid("menu.get", "`id` is missing") },
        BadCase { "TextOfAMenu", "menu.text", { { "rid", "$menu" } }, "`menu.text` takes an item or a submenu, and $menu is a menu" },
        BadCase { "SetTextTooLong", "menu.set_text", { { "rid", "$item" }, { "text", std::string(2000, 't') } },
            invalid("menu.set_text", "`text` must be at most 1024 bytes long") },
        BadCase { "SetEnabledNotABoolean", "menu.set_enabled", { { "rid", "$item" }, { "enabled", "yes" } },
            invalid("menu.set_enabled", "`enabled` must be a boolean, not a string") },
        BadCase { "AcceleratorMissing", "menu.set_accelerator", { { "rid", "$item" } },
            invalid("menu.set_accelerator", "`accelerator` is missing (null takes it away)") },
        BadCase { "AcceleratorOfASubmenu", "menu.set_accelerator", { { "rid", "$submenu" }, { "accelerator", "F1" } },
            "`menu.set_accelerator` takes an item, and $submenu is a submenu" },
        BadCase { "IsCheckedOfAnItem", "menu.is_checked", { { "rid", "$item" } }, "`menu.is_checked` takes a check item, and $item is an item" },
        BadCase { "SetCheckedMissing", "menu.set_checked", { { "rid", "$check" } }, invalid("menu.set_checked", "`checked` is missing") },
        BadCase { "IconMissing", "menu.set_icon", { { "rid", "$check" } }, invalid("menu.set_icon", "`icon` is missing (null takes it away)") },
        BadCase { "AppMenuOfASubmenu", "menu.set_as_app_menu", { { "rid", "$submenu" } },
            "`menu.set_as_app_menu` takes a menu, and $submenu is a submenu" },
        BadCase { "WindowMenuOfNoWindow", "menu.set_as_window_menu", { { "rid", "$menu" }, { "window", "gone" } }, "no window with the label `gone`" },
        BadCase { "HelpMenuOfAMenu", "menu.set_as_help_menu", { { "rid", "$menu" } }, "`menu.set_as_help_menu` takes a submenu, and $menu is a menu" },
        BadCase { "PopupPositionNotNumbers", "menu.popup", { { "rid", "$menu" }, { "position", { { "x", "1" }, { "y", 2 } } } },
            invalid("menu.popup", "`position` must be an object with the numbers `x` and `y`, from -1000000 to 1000000") },
        BadCase { "PopupPositionFarAway", "menu.popup", { { "rid", "$menu" }, { "position", { { "x", 1e300 }, { "y", 2 } } } },
            invalid("menu.popup", "`position` must be an object with the numbers `x` and `y`, from -1000000 to 1000000") },
        BadCase { "PopupInNoWindow", "menu.popup", { { "rid", "$menu" }, { "window", "gone" } }, "no window with the label `gone`" },
        BadCase { "DefaultTakesNothing", "menu.create_default", { { "kind", "menu" } }, invalid("menu.create_default", "unknown member `kind`") }),
    [](auto const& param_info) { return param_info.param.name; });

INSTANTIATE_TEST_SUITE_P(Tray, BadArgumentsTest,
    testing::Values(BadCase { "UnknownMember", "tray.new", { { "tooltp", "a" } }, invalid("tray.new", "unknown member `tooltp`") },
        BadCase { "EmptyId", "tray.new", { { "id", "" } }, invalid("tray.new", "`id` must not be empty") },
        BadCase { "HugeId", "tray.new", { { "id", std::string(129, 'i') } }, invalid("tray.new", "`id` must be at most 128 bytes long") },
        BadCase { "TheProgramsId", "tray.new", { { "id", "tray" } }, "a tray icon with the identifier `tray` already exists" },
        BadCase { "HugeTooltip", "tray.new", { { "tooltip", std::string(1025, 't') } }, invalid("tray.new", "`tooltip` must be at most 1024 bytes long") },
        BadCase { "ImageTooLarge", "tray.set_icon", { { "rid", "$tray" }, { "icon", "$huge_image" } },
            "a tray icon's image may be at most 256 x 256 pixels, not 257 x 1" },
        BadCase { "MenuOfAnItem", "tray.new", { { "menu", "$item" } }, "a tray icon takes a menu or a submenu, and $item is an item" },
        BadCase { "VisibleNotABoolean", "tray.set_visible", { { "rid", "$tray" }, { "visible", "no" } },
            invalid("tray.set_visible", "`visible` must be a boolean, not a string") },
        BadCase { "TooltipMissing", "tray.set_tooltip", { { "rid", "$tray" } }, invalid("tray.set_tooltip", "`tooltip` is missing (null takes it away)") },
        BadCase { "RidOfAMenu", "tray.set_title", { { "rid", "$menu" }, { "title", "x" } }, "no tray icon with the id $menu" },
        BadCase { "RemoveTheProgramsIcon", "tray.remove_by_id", { { "id", "tray" } }, "this page has no tray icon with the identifier `tray`" },
        BadCase { "RelativeTempDir", "tray.set_temp_dir_path", { { "rid", "$tray" }, { "path", "tmp" } },
            invalid("tray.set_temp_dir_path", "`path` must be an absolute path") },
        BadCase { "RectWithExtras", "tray.rect", { { "rid", "$tray" }, { "x", 1 } }, invalid("tray.rect", "unknown member `x`") }),
    [](auto const& param_info) { return param_info.param.name; });
