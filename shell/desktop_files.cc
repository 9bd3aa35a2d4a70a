// The desktop's side of opening and saving files: the file chooser the page
// asks for with the bridge call "ChooseFile", and files dropped on the
// window, which the page opens as if their paths had been typed.
//
// Debian 12 ships GTK 4.8, which has no GtkFileDialog yet; the native file
// chooser is its counterpart there and, like it, goes through the desktop
// portal when one runs and shows GTK's own dialog otherwise.
#include <memory>
#include <string>
#include <utility>

#include "base/json_read.h"
#include "base/json_write.h"
#include "shell/host_internal.h"

namespace jotwick::shell {
namespace {

struct Choice {
  std::function<void(CallResult)> answer;
};

std::string JsonText(std::string_view s) {
  std::string out;
  base::AppendJsonString(s, &out);
  return out;
}

void OnChooserResponse(GtkNativeDialog* dialog, int response, gpointer data) {
  std::unique_ptr<Choice> choice(static_cast<Choice*>(data));
  CallResult r;
  r.ok = true;
  r.json = "null";  // cancelled: the page leaves its field as it was
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    char* path = file ? g_file_get_path(file) : nullptr;
    if (path) r.json = JsonText(path);
    g_free(path);
    if (file) g_object_unref(file);
  }
  g_object_unref(dialog);
  choice->answer(std::move(r));
}

// Starts the chooser where `current` points: its folder, and for a save its
// name too. Only absolute paths are used; "~" is the service's to expand.
void StartAt(GtkFileChooser* chooser, const std::string& current, bool save) {
  if (current.empty() || current[0] != '/') return;
  GFile* file = g_file_new_for_path(current.c_str());
  GFile* folder = g_file_get_parent(file);
  if (folder) gtk_file_chooser_set_current_folder(chooser, folder, nullptr);
  if (save) {
    char* name = g_file_get_basename(file);
    if (name) gtk_file_chooser_set_current_name(chooser, name);
    g_free(name);
  }
  if (folder) g_object_unref(folder);
  g_object_unref(file);
}

// The local paths of a dropped file list, as the JSON {"paths":[...]}; ""
// when none of the files has one.
std::string DroppedPathsJson(GdkFileList* list) {
  std::string paths;
  GSList* files = gdk_file_list_get_files(list);
  for (GSList* f = files; f; f = f->next) {
    char* path = g_file_get_path(G_FILE(f->data));
    if (path) {
      if (!paths.empty()) paths += ',';
      paths += JsonText(path);
    }
    g_free(path);
  }
  g_slist_free(files);
  return paths.empty() ? "" : "{\"paths\":[" + paths + "]}";
}

gboolean OnDrop(GtkDropTarget*, const GValue* value, double, double, gpointer data) {
  return DropFiles(static_cast<Host*>(data), value);
}

}  // namespace

void ChooseFile(Host* host, std::string_view args_json, std::function<void(CallResult)> answer) {
  std::string mode, current;
  base::JsonReader r(args_json);
  if (!r.BeginArray() || !r.NextElement() || !r.ReadString(&mode) || !r.NextElement() ||
      !r.ReadString(&current) || r.NextElement() || r.failed() ||
      (mode != "open" && mode != "save")) {
    answer(CallResult{false, "", "bridge: ChooseFile takes 2 arguments (\"open\"|\"save\", path)"});
    return;
  }
  if (!host->window) {
    answer(CallResult{true, "null", ""});
    return;
  }
  const bool save = mode == "save";
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      save ? "Save As" : "Open File", host->window,
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, save ? "_Save" : "_Open",
      "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  StartAt(GTK_FILE_CHOOSER(dialog), current, save);
  auto* choice = new Choice{std::move(answer)};
  g_signal_connect(dialog, "response", G_CALLBACK(OnChooserResponse), choice);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

gboolean DropFiles(Host* host, const GValue* value) {
  if (!host->view || !G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) return FALSE;
  std::string json = DroppedPathsJson(static_cast<GdkFileList*>(g_value_get_boxed(value)));
  if (json.empty()) return FALSE;
  PageEvents()->Emit("file:dropped", std::move(json));
  return TRUE;
}

// On the window, in the capture phase: the drop is taken before the web
// view's own drop handling sees it, which would otherwise try to show the
// file as a page.
void ConnectFileDrops(Host* host) {
  GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target), GTK_PHASE_CAPTURE);
  g_signal_connect(target, "drop", G_CALLBACK(OnDrop), host);
  gtk_widget_add_controller(GTK_WIDGET(host->window), GTK_EVENT_CONTROLLER(target));
}

void HostPage::DropFilesForTesting(const std::vector<std::string>& paths) {
  GSList* files = nullptr;
  for (const std::string& p : paths) files = g_slist_append(files, g_file_new_for_path(p.c_str()));
  GValue value = G_VALUE_INIT;
  g_value_init(&value, GDK_TYPE_FILE_LIST);
  g_value_take_boxed(&value, gdk_file_list_new_from_list(files));
  g_slist_free_full(files, g_object_unref);
  DropFiles(host_, &value);
  g_value_unset(&value);
}

}  // namespace jotwick::shell
