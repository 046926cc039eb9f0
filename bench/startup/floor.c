/*
 * The floor for the start-up benchmark: the least a WebKitGTK window can do to show the
 * same page. One frameless 800 x 600 window, the same WebKit settings as the app, the
 * front-end's files served from a custom scheme straight from a folder, and an injected
 * script that reports "ready" over a script message handler on the page's load event.
 *
 *   floor <dist folder> [round trips [pause]]
 *
 * Prints "ready" when the page has loaded; with a round-trip count it then makes that
 * many sequential message round trips and prints "rt <count> <milliseconds>" ("pause"
 * pauses the page's CSS animations first).
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char *dist;

static const char *media_type(const char *path) {
  const char *dot = strrchr(path, '.');
  if (dot == NULL) return "application/octet-stream";
  if (strcmp(dot, ".html") == 0) return "text/html";
  if (strcmp(dot, ".js") == 0) return "text/javascript";
  if (strcmp(dot, ".css") == 0) return "text/css";
  if (strcmp(dot, ".svg") == 0) return "image/svg+xml";
  if (strcmp(dot, ".png") == 0) return "image/png";
  return "application/octet-stream";
}

static void serve(WebKitURISchemeRequest *request, gpointer unused) {
  (void)unused;
  const char *path = webkit_uri_scheme_request_get_path(request);
  if (path == NULL || strcmp(path, "/") == 0 || strstr(path, "..") != NULL) path = "/index.html";
  char *file = g_build_filename(dist, path, NULL);
  gchar *contents = NULL;
  gsize length = 0;
  if (!g_file_get_contents(file, &contents, &length, NULL)) {
    g_free(file);
    path = "/index.html";
    file = g_build_filename(dist, path, NULL);
    g_file_get_contents(file, &contents, &length, NULL);
  }
  g_free(file);
  GInputStream *stream = g_memory_input_stream_new_from_data(contents, (gssize)length, g_free);
  WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, (gint64)length);
  webkit_uri_scheme_response_set_content_type(response, media_type(path));
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

static gboolean on_message(WebKitUserContentManager *manager, JSCValue *value, WebKitScriptMessageReply *reply,
                           gpointer unused) {
  (void)manager;
  (void)unused;
  char *text = jsc_value_to_string(value);
  if (strcmp(text, "ready") == 0) {
    printf("ready\n");
    fflush(stdout);
  } else if (strncmp(text, "rt ", 3) == 0) {
    printf("%s\n", text);
    fflush(stdout);
  }
  g_free(text);
  JSCValue *answer = jsc_value_new_string(jsc_value_get_context(value), "1null");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: floor <dist folder> [round trips]\n");
    return 2;
  }
  dist = argv[1];
  const int round_trips = argc > 2 ? atoi(argv[2]) : 0;
  gtk_init(&argc, &argv);

  WebKitWebContext *context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "app", serve, NULL, NULL);

  WebKitUserContentManager *content = webkit_user_content_manager_new();
  char script[1200];
  snprintf(script, sizeof script,
           "(function () {"
           "  var h = window.webkit.messageHandlers.floor;"
           "  window.addEventListener('load', async function () {"
           "    await h.postMessage('ready');"
           "    var n = %d; if (!n) return;"
           "    if (%d) document.getAnimations().forEach(function (a) { a.pause(); });"
           "    var t = performance.now();"
           "    for (var i = 0; i < n; i++) await h.postMessage('ping');"
           "    h.postMessage('rt ' + n + ' ' + (performance.now() - t));"
           "  });"
           "})();",
           round_trips, argc > 3 && strcmp(argv[3], "pause") == 0);
  WebKitUserScript *user_script = webkit_user_script_new(script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", NULL);
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message), NULL);

  WebKitSettings *settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, NULL));

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_widget_set_size_request(view, 800, 600);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://main/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
