// incomplete: the administration server's blocking client is not built
// yet.  This is the least of it that the administration interface needs
// to talk to cache servers and peer administration servers: one
// connection at a time, plain TCP or TLS, with the waits bounded.
//
// TLS is always verified: the server's chain against the wallet's
// "ca.pem" (the system's trust store without one) and its name against
// the host dialled; only TLS 1.2 and later are spoken.  A wallet is a
// directory ("file:" locator allowed) holding "cert.pem" and "key.pem",
// presented as the client's certificate in mode 4.
#ifndef ADMNETBL_H
#define ADMNETBL_H

#include <cstddef>
#include <cstdint>

namespace marlposta {

struct wxnetBLClient;

// Results of the calls, as their callers map them.
enum : int {
    wxnetBL_OK = 0, wxnetBL_NoMemory = 1, wxnetBL_NoSocket = 2, wxnetBL_NoAddress = 3, wxnetBL_NoConnect = 4,
    wxnetBL_SendFailed = 5, wxnetBL_RecvFailed = 6, wxnetBL_PeerClosed = 7
};
// Wallet modes of the SSL set-up.
enum : int { wxnetBL_NoWallet = 1, wxnetBL_WalletCert = 4 };
// The wait of one send or receive, in seconds.
enum : int { wxnetBL_IoWaitSeconds = 60 };

int wxnet_Initialize_BL_C(int ssl, wxnetBLClient **client);
int wxnet_SSL_Configure_BL_C(wxnetBLClient *client, int mode, const char *walletLocation, const char *walletPassword,
                             const char *sslType);
int wxnet_Connect_BL_C(wxnetBLClient *client, const char *host, int port, int timeoutSeconds);
int wxnet_Send_BL_C(wxnetBLClient *client, const char *data, size_t *length);
int wxnet_Recv_BL_C(wxnetBLClient *client, char *buffer, size_t *length);
int wxnet_Conn_Cleanup_BL_C(wxnetBLClient *client);
int wxnet_Cleanup_BL_C(wxnetBLClient *client);

}  // namespace marlposta

#endif
