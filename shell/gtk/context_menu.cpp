// The page's context menu, filtered before it shows: an application's menu,
// not a browser's. What stays is editing (cut, copy, paste, select all, an
// emoji, the spelling checker's suggestions and its ignore and learn
// items), "Copy Link" and "Copy Image". What goes: the browser's navigation
// (back, forward, stop, reload, opening a link, which a click does anyway),
// opening anything in a new window (which would send the application's own
// pages to the browser, where the user is not signed in), downloading, the
// input-method and Unicode submenus, media controls, and whatever a later
// WebKit adds: the list names what is kept. A menu left with nothing is not
// shown at all.
//
// The spelling checker is on, in the languages of the user's locale (WebKit
// asks Enchant for their dictionaries; without one, it marks nothing).

#include "shell/gtk/gtk_backend.h"

#include <string>
#include <vector>

namespace vostrel::shell::gtk {

namespace {

bool kept(WebKitContextMenuAction action)
{
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
        return true;
    default:
        return false;
    }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer)
{
    // Decided on a copy of the list: removing an item changes the menu's.
    std::vector<WebKitContextMenuItem*> items;
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next)
        items.push_back(WEBKIT_CONTEXT_MENU_ITEM(node->data));

    // Separators stay only between two kept groups: none first, last or
    // twice in a row.
    bool kept_before = false;
    WebKitContextMenuItem* separator = nullptr;
    for (auto* item : items) {
        if (webkit_context_menu_item_is_separator(item)) {
            if (separator || !kept_before)
                webkit_context_menu_remove(menu, item);
            else
                separator = item;
            continue;
        }
        if (!kept(webkit_context_menu_item_get_stock_action(item))) {
            webkit_context_menu_remove(menu, item);
            continue;
        }
        kept_before = true;
        separator = nullptr;
    }
    if (separator)
        webkit_context_menu_remove(menu, separator);
    // TRUE keeps WebKit from showing an empty menu.
    return webkit_context_menu_get_n_items(menu) == 0;
}

}

void filter_context_menus(WebKitWebView* webview)
{
    g_signal_connect(webview, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

void check_spelling(WebKitWebContext* context)
{
    // The locale's languages, most preferred first ("de_AT", then "de"),
    // without encodings and variants ("de_AT.UTF-8", "de@euro") and without
    // the C locale. WebKit keeps those it has a dictionary for.
    std::vector<std::string> languages;
    for (auto const* const* name = g_get_language_names(); *name; ++name) {
        std::string language = *name;
        if (language == "C" || language == "POSIX" || language.find_first_of(".@") != std::string::npos)
            continue;
        languages.push_back(std::move(language));
    }
    std::vector<char const*> list;
    for (auto const& language : languages)
        list.push_back(language.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context, list.data());
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

}
