// The loaded page offered to ShellOptions::on_page_loaded: test and
// benchmark hosts run a script in it and quit when they have their answer.
// The product never sets that hook, so nothing here runs in it.
#include <memory>
#include <string>
#include <utility>

#include "shell/host_internal.h"

namespace jotwick::shell {
namespace {

using ScriptDone = std::function<void(std::string result)>;

void OnScriptDone(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptDone> done(static_cast<ScriptDone*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::string text;
  if (error) {
    text = std::string("error: ") + error->message;
    g_error_free(error);
  } else if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    text = s;
    g_free(s);
    g_object_unref(value);
  } else {
    char* json = jsc_value_to_json(value, 0);
    text = json ? json : "undefined";
    g_free(json);
    g_object_unref(value);
  }
  if (*done) (*done)(std::move(text));
}

}  // namespace

void HostPage::RunScript(std::string body, ScriptDone done) {
  if (!host_->view) return;
  webkit_web_view_call_async_javascript_function(host_->view, body.c_str(), -1, nullptr, nullptr,
                                                 nullptr, nullptr, OnScriptDone,
                                                 new ScriptDone(std::move(done)));
}

void HostPage::Quit() { shell::Quit(host_); }

}  // namespace jotwick::shell
