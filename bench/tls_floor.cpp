// The floor of a TLS upload: the least a program can do to push a file through OpenSSL to
// the sink, with no HTTP beyond the one head line the sink needs to know the length and no
// form-data. Kernel TLS with SSL_sendfile when the kernel takes it, else SSL_write of large
// blocks whose records reach the socket together (a write buffer below TLS), so neither
// path pays a system call per record. Exit status 0 once the sink answered, 2 when it
// answered after the kernel path.
// Usage: tls_floor PORT CA_FILE FILE
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: tls_floor PORT CA_FILE FILE\n", stderr);
        return 64;
    }
    const int file = ::open(argv[3], O_RDONLY | O_CLOEXEC);
    struct stat info
    {
    };
    if (file < 0 || ::fstat(file, &info) != 0) {
        std::perror(argv[3]);
        return 1;
    }
    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
    if (::connect(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        return 1;
    }
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_file(context, argv[2]);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_options(context, SSL_OP_ENABLE_KTLS);
    // The kernel takes the keys only from OpenSSL's socket BIO itself; without its TLS the
    // records go through the buffer. Asked before OpenSSL attaches the kernel's TLS itself.
    static constexpr char kLayer[] = "tls";
    const bool kernelOffers = ::setsockopt(tcp, SOL_TCP, TCP_ULP, kLayer, sizeof kLayer) == 0;
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, tcp);
    if (!kernelOffers) {
        BIO* socketBio = SSL_get_rbio(ssl);
        BIO_up_ref(socketBio);
        BIO* buffered = BIO_new(BIO_f_buffer());
        BIO_set_write_buffer_size(buffered, 1 << 18);
        BIO_push(buffered, socketBio);
        SSL_set0_wbio(ssl, buffered);
    }
    if (SSL_connect(ssl) != 1) {
        std::fputs("tls_floor: handshake failed\n", stderr);
        return 1;
    }
    const std::string head =
        "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(info.st_size) + "\r\n\r\n";
    SSL_write(ssl, head.data(), static_cast<int>(head.size()));

    const bool kernel = BIO_get_ktls_send(SSL_get_wbio(ssl)) > 0;
    off_t offset = 0;
    if (kernel) {
        while (offset < info.st_size) {
            const ossl_ssize_t sent =
                SSL_sendfile(ssl, file, offset, static_cast<std::size_t>(info.st_size - offset), 0);
            if (sent <= 0) {
                return 1;
            }
            offset += sent;
        }
    } else {
        std::vector<char> block(1 << 18);
        ssize_t got = 0;
        while ((got = ::read(file, block.data(), block.size())) > 0) {
            if (SSL_write(ssl, block.data(), static_cast<int>(got)) != got) {
                return 1;
            }
        }
    }
    BIO_flush(SSL_get_wbio(ssl));
    char reply[256];
    const int answered = SSL_read(ssl, reply, sizeof reply);
    if (answered <= 0) {
        return 1;
    }
    return kernel ? 2 : 0;
}
