// A small program the sandbox tests run inside the sandbox to see the
// platform as a device program does. It links only the Android platform
// target and calls nothing of the host layer by name.
//
//   getenforce          print "<security_getenforce()> <is enforcing 0/1>"
//   log TAG TEXT        write TEXT to the Android log at debug level
//   getprop NAME        print the value (property_get, default "<unset>")
//   setprop NAME VALUE  exit 0 when property_set succeeds
//   listen NAME         serve an abstract stream socket NAME: announce it in
//                       the property "test.probe.listening", then answer
//                       each connection with "pong\n" until killed
#include <android/log.h>
#include <android_selinux/enforce.h>
#include <cutils/properties.h>
#include <cutils/sockets.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "getenforce" && argc == 2) {
    printf("%d %d\n", security_getenforce(), qv_android::SelinuxIsEnforcing() ? 1 : 0);
    return 0;
  }
  if (cmd == "log" && argc == 4) {
    __android_log_print(ANDROID_LOG_DEBUG, argv[2], "%s", argv[3]);
    return 0;
  }
  if (cmd == "getprop" && argc == 3) {
    char value[PROPERTY_VALUE_MAX];
    property_get(argv[2], value, "<unset>");
    printf("%s\n", value);
    return 0;
  }
  if (cmd == "setprop" && argc == 4) return property_set(argv[2], argv[3]) == 0 ? 0 : 1;
  if (cmd == "listen" && argc == 3) {
    int server = socket_local_server(argv[2], ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    if (server < 0) return 1;
    if (property_set("test.probe.listening", argv[2]) != 0) return 1;
    for (;;) {
      int client = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ssize_t n = write(client, "pong\n", 5);
      (void)n;
      close(client);
    }
  }
  fprintf(stderr, "usage: android_platform_probe getenforce|log|getprop|setprop|listen ...\n");
  return 2;
}
