/* A host program as a user of the installed library writes it: it sees only the installed
 * header and library. Exit 0 when every check holds. */
#include <stdio.h>
#include <string.h>

#include <trelvik/netsdk.h>

static int failures = 0;
/* The do/while (0) makes the macro a single statement that works in an unbraced if. A failed check
   is reported and counted, and the program goes on to the next one. */
#define CHECK(cond)                                                           \
    do {                                                                      \
        if (!(cond)) {                                                        \
            fprintf(stderr, "consumer: %s:%d: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                       \
        }                                                                     \
    } while (0)

int main(void) {
    char version[32];
    DeviceLoginInfo login;

    CHECK(NET_Startup() == 0);
    /* The version macros come from the installed header and NET_GetVersion() from the library, so
       a mismatched pair fails here. */
    snprintf(version, sizeof version, "%d.%d.%d", TRELVIK_VERSION_MAJOR, TRELVIK_VERSION_MINOR,
             TRELVIK_VERSION_PATCH);
    CHECK(strcmp(NET_GetVersion(), version) == 0);

    memset(&login, 0, sizeof login);
    strcpy(login.host, "127.0.0.1");
    CHECK(NET_ClientStart(&login, NULL) == -1); /* port 0 */
    /* An http address is refused, and the reason stays readable through NET_GetLastError() for the
       two checks that follow. */
    CHECK(NET_ClientStartUrl("http://127.0.0.1/", &login, NULL) == -1);
    CHECK(NET_GetLastError() == NET_ERR_BAD_ADDRESS);
    CHECK(strlen(NET_GetErrorText(NET_GetLastError())) > 0);
    CHECK(NET_Cleanup() == 0);

    if (failures == 0) printf("consumer ok %s\n", NET_GetVersion());
    return failures == 0 ? 0 : 1;
}
