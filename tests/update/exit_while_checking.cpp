// Starts the start-up version check against a server that accepts the connection but never
// answers, waits until the check is connected, and then ends the program normally while the
// check thread is still blocked in its read. Exit status 0 means the process came down
// cleanly around the running check.
#include "update/update_check.h"

#include "settings/settings.h"

#include <QApplication>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0
        || ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listen");
        return 2;
    }
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(ntohs(address.sin_port)) + "/php/update/qorvupdate.php";
    qputenv("TARNWICK_UPDATE_URL", url);

    int accepted = -1;
    {
        QApplication app(argc, argv);
        tarnwick::IsCheckUpdate = 1;
        if (!tarnwick::StartUpdateCheckThread(std::chrono::milliseconds(0), nullptr))
            return 3;
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 30000) != 1)
            return 4;
        accepted = ::accept(listener, nullptr, nullptr);
        if (accepted < 0)
            return 5;
    }
    // The application is gone; the check thread still waits for its answer.
    return 0;
}
