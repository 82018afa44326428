// Runs in the web process. Hands the host's batches of events to the page
// by calling one function the page defines, with the batch's text: no
// script to compile per batch and no result to send back, which is what a
// script evaluation costs both processes each time (a saturated link makes
// some 60 deliveries a second).
//
// Whatever reaches it is checked before use: a message of another name is
// left unhandled, a parameter that is not one valid UTF-8 string is refused
// with a false reply, and an exception thrown by the page is cleared.

#include <glib.h>
#include <webkit2/webkit-web-extension.h>

#include "page_channel.h"

namespace {

using namespace app::page_channel;

// The main frame's script context, from the moment its document's global
// object exists, and the page's function, looked up on the first batch the
// document receives; both go with the document.
struct PageState {
    JSCContext* context { nullptr };
    JSCValue* deliver { nullptr };

    void forget()
    {
        g_clear_object(&deliver);
        g_clear_object(&context);
    }
};

constexpr char const* STATE_KEY = "stelo-page-state";

PageState& state_of(WebKitWebPage* page)
{
    auto* state = static_cast<PageState*>(g_object_get_data(G_OBJECT(page), STATE_KEY));
    if (!state) {
        state = new PageState;
        g_object_set_data_full(G_OBJECT(page), STATE_KEY, state, [](gpointer data) {
            auto* s = static_cast<PageState*>(data);
            s->forget();
            delete s;
        });
    }
    return *state;
}

// The page's deliver function, or null when the page has not defined it.
JSCValue* page_function(PageState& state)
{
    if (state.deliver || !state.context)
        return state.deliver;
    JSCValue* entry = jsc_context_get_value(state.context, PAGE_ENTRY);
    JSCValue* function = nullptr;
    if (entry && jsc_value_is_object(entry)) {
        function = jsc_value_object_get_property(entry, PAGE_FUNCTION);
        if (function && !jsc_value_is_function(function))
            g_clear_object(&function);
    }
    g_clear_object(&entry);
    jsc_context_clear_exception(state.context); // a getter of the page's may have thrown
    state.deliver = function;
    return function;
}

bool deliver(WebKitWebPage* page, GVariant* parameters)
{
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING))
        return false;
    gsize length = 0;
    char const* text = g_variant_get_string(parameters, &length);
    if (!g_utf8_validate_len(text, length, nullptr))
        return false;
    PageState& state = state_of(page);
    JSCValue* function = page_function(state);
    if (!function)
        return false;
    JSCContext* context = state.context;
    GBytes* bytes = g_bytes_new_static(text, length);
    JSCValue* argument = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    JSCValue* result = jsc_value_function_call(function, JSC_TYPE_VALUE, argument, G_TYPE_NONE);
    g_clear_object(&result);
    g_object_unref(argument);
    // The page catches its own failures; one that escapes must not stay
    // pending on the context for the next call to meet.
    jsc_context_clear_exception(context);
    return true;
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer)
{
    if (g_strcmp0(webkit_user_message_get_name(message), EVENTS_MESSAGE) != 0)
        return FALSE;
    bool const taken = deliver(page, webkit_user_message_get_parameters(message));
    webkit_user_message_send_reply(message, webkit_user_message_new(EVENTS_MESSAGE, g_variant_new_boolean(taken)));
    return TRUE;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    if (!webkit_frame_is_main_frame(frame))
        return;
    PageState& state = state_of(page);
    state.forget();
    state.context = webkit_frame_get_js_context_for_script_world(frame, world);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer)
{
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension)
{
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(
        webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}
