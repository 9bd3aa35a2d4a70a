// The bridge's host side: calls from the page go to a worker pool and their
// answers come back on the main thread as {ok, json} or an error; the
// service's events reach the page as data.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "shell/host_internal.h"

namespace jotwick::shell {
namespace {

constexpr char kCallHandler[] = "jotwickCall";
constexpr int kBridgeWorkers = 8;

// Events go to the page as data: the name and the JSON text are arguments
// of a fixed function, which parses the text, so no event can run code.
void DeliverEvent(const std::string& name, const std::string& json) {
  Host* host = RunningHost();
  if (!host || !host->view || host->quitting) return;
  gchar* valid = g_utf8_make_valid(json.data(), static_cast<gssize>(json.size()));
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "name", "s", name.c_str());
  g_variant_dict_insert(&args, "json", "s", valid);
  g_free(valid);
  static constexpr char kDeliver[] =
      "if (typeof window.__jotwickDeliver === 'function') window.__jotwickDeliver(name, json);";
  webkit_web_view_call_async_javascript_function(host->view, kDeliver, -1,
                                                 g_variant_dict_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

// The sink the service keeps. It outlives every Run (a share in flight may
// still emit as the process ends), so it is never destroyed; events that
// arrive without a page are dropped.
class PageEventSink final : public EventSink {
 public:
  void Emit(std::string_view name, std::string json) override {
    RunOnMain([name = std::string(name), json = std::move(json)] { DeliverEvent(name, json); });
  }
};

// One call in flight. Made and destroyed on the main thread; the worker
// reads method and args and writes result.
struct Call {
  std::string method;
  std::string args;
  CallResult result;
  // Owned references; both null for a call nobody answers (an action's).
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* js = nullptr;
  ~Call() {
    if (reply) webkit_script_message_reply_unref(reply);
    if (js) g_object_unref(js);
  }
};

std::string PropertyText(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  if (jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  g_object_unref(v);
  return out;
}

// Answers of at least this size travel as an argument of a page function
// rather than as the reply's value: WebKit copies a reply's value several
// times between the processes, an argument about once (a 10 MB tab's text
// reached the page in 410 ms instead of 640 on the development machine).
constexpr size_t kLargeAnswerBytes = 256u << 10;

// Hands the page a large answer, then replies with "#<token>", the name it
// is kept under. The reply waits until the page holds the answer, so the
// page never sees a name before what it names; JSON text never starts with
// "#". Answers that cannot be handed over reject the call.
void AnswerLarge(Host* host, std::unique_ptr<Call> call) {
  static int last_token = 0;  // main thread only
  const int token = ++last_token;
  auto* json = new std::string(std::move(call->result.json));
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "token", "i", token);
  // The text is valid UTF-8 (checked by the caller) and ends with its NUL.
  g_variant_dict_insert_value(
      &args, "json",
      g_variant_new_from_data(G_VARIANT_TYPE_STRING, json->c_str(), json->size() + 1, TRUE,
                              [](gpointer p) { delete static_cast<std::string*>(p); }, json));
  static constexpr char kKeep[] =
      "return typeof window.__jotwickKeepAnswer === 'function' && "
      "window.__jotwickKeepAnswer(token, json) === true;";
  struct Pending {
    std::unique_ptr<Call> call;
    int token;
  };
  webkit_web_view_call_async_javascript_function(
      host->view, kKeep, -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GError* error = nullptr;
        JSCValue* kept = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        const bool ok = kept && jsc_value_is_boolean(kept) && jsc_value_to_boolean(kept);
        if (kept) g_object_unref(kept);
        if (error) g_error_free(error);
        if (!ok) {
          p->call->result = CallResult{false, "", "the answer did not reach the page"};
          webkit_script_message_reply_return_error_message(p->call->reply,
                                                           p->call->result.RejectionJson().c_str());
          return;
        }
        std::string name = "#";
        name += std::to_string(p->token);
        JSCValue* v = jsc_value_new_string(p->call->js, name.c_str());
        webkit_script_message_reply_return_value(p->call->reply, v);
        g_object_unref(v);
      },
      new Pending{std::move(call), token});
}

void AnswerCall(Host* host, std::unique_ptr<Call> call) {
  if (host->quitting && !host->view) return;  // the page is gone; nobody waits
  if (!call->reply) return;
  if (call->result.ok) {
    // Texts reach the page as valid UTF-8; a stray byte becomes U+FFFD.
    // The service's JSON is valid already, and a tab's text may be large:
    // copied only when it has to be mended.
    const std::string& json = call->result.json;
    const bool valid = g_utf8_validate_len(json.data(), json.size(), nullptr);
    if (valid && json.size() >= kLargeAnswerBytes && host->view) return AnswerLarge(host, std::move(call));
    gchar* mended = valid ? nullptr : g_utf8_make_valid(json.data(), static_cast<gssize>(json.size()));
    JSCValue* v = jsc_value_new_string(call->js, mended ? mended : json.c_str());
    g_free(mended);
    webkit_script_message_reply_return_value(call->reply, v);
    g_object_unref(v);
  } else {
    webkit_script_message_reply_return_error_message(call->reply,
                                                     call->result.RejectionJson().c_str());
  }
}

void ServeCall(gpointer data, gpointer user_data) {
  auto* host = static_cast<Host*>(user_data);
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  if (host->options->on_call) {
    call->result = host->options->on_call(call->method, call->args);
  } else {
    call->result.error = "service not reachable";
  }
  // std::function needs a copyable closure: the shared_ptr carries the one
  // owner across, and is dropped on the main thread.
  auto shared = std::make_shared<std::unique_ptr<Call>>(std::move(call));
  RunOnMain([host, shared] { AnswerCall(host, std::move(*shared)); });
}

gboolean OnCallMessage(WebKitUserContentManager*, JSCValue* value,
                       WebKitScriptMessageReply* reply, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (!jsc_value_is_object(value)) {
    webkit_script_message_reply_return_error_message(reply, "bad arguments");
    return TRUE;
  }
  auto* call = new Call();
  call->method = PropertyText(value, "method");
  call->args = PropertyText(value, "args");
  call->reply = webkit_script_message_reply_ref(reply);
  call->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  if (call->method == kChooseFileMethod) {
    // The shell's own call: the chooser is a window, so it stays on the main
    // thread and answers when the user has chosen.
    auto owned = std::make_shared<std::unique_ptr<Call>>(call);
    ChooseFile(host, (*owned)->args, [host, owned](CallResult r) {
      (*owned)->result = std::move(r);
      AnswerCall(host, std::move(*owned));
    });
    return TRUE;
  }
  g_thread_pool_push(host->pool, call, nullptr);
  return TRUE;
}

}  // namespace

EventSink* PageEvents() {
  static PageEventSink* events = new PageEventSink();  // intentionally never freed
  return events;
}

GThreadPool* NewCallPool(Host* host) {
  return g_thread_pool_new(ServeCall, host, kBridgeWorkers, FALSE, nullptr);
}

void CallWithoutReply(Host* host, std::string method) {
  if (host->pool == nullptr) return;
  auto* call = new Call();
  call->method = std::move(method);
  call->args = "[]";
  g_thread_pool_push(host->pool, call, nullptr);
}

void ConnectCalls(Host* host, WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kCallHandler,
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::jotwickCall",
                   G_CALLBACK(OnCallMessage), host);
}

}  // namespace jotwick::shell
