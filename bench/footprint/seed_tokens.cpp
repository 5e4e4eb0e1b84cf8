// Stores a user token and a machine token the way the host's own commands store them, so that a
// bench build of the host starts straight into the chat screen. The data directory and the key
// file follow APPDATA and XDG_CONFIG_HOME, as in the host.
//   seed_tokens USER_TOKEN MACHINE_TOKEN
#include <cstdio>

#include "commands/commands.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: seed_tokens USER_TOKEN MACHINE_TOKEN\n");
        return 2;
    }
    auto os = velkari::platform::make_system_os();
    for (const auto& written :
        { velkari::commands::write_user_token(*os, argv[1]), velkari::commands::write_machine_token(*os, argv[2]) }) {
        if (!written) {
            std::fprintf(stderr, "seed_tokens: %s\n", written.error().c_str());
            return 1;
        }
    }
    return 0;
}
