#include "shell/gtk/webkit_compat.h"

namespace vostrel::shell::gtk::compat {

void prepare_environment()
{
}

void configure_web_context(WebKitWebContext*)
{
}

void configure_settings(WebKitSettings*)
{
}

}
