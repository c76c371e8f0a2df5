#include "messenger_config/messenger_config.h"

namespace {

// The built-in back end's certificate. Only the certificate is kept here; its private key
// belongs to the back end's deployment, not to this program.
constexpr const char kDefaultCertificate[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIDTTCCAjWgAwIBAgIUUEjfaYlQki8dCr4n6iuv+twRjJUwDQYJKoZIhvcNAQEL\n"
    "BQAwNjEgMB4GA1UEAwwXbWVzc2VuZ2VyLmNvcnZlbGFudC5uZXQxEjAQBgNVBAoM\n"
    "CUNvcnZlbGFudDAeFw0yNjEyMTcxMjU0NThaFw0zNjEyMTQxMjU0NThaMDYxIDAe\n"
    "BgNVBAMMF21lc3Nlbmdlci5jb3J2ZWxhbnQubmV0MRIwEAYDVQQKDAlDb3J2ZWxh\n"
    "bnQwggEiMA0GCSqGSIb3DQEBAQUAA4IBDwAwggEKAoIBAQDKs+Sd3Zl2WqwJluMO\n"
    "MlpW9S02zPbdEVp4AUeE850XTjndyK+JqK/BJ4nOE3KWNxtzy1M0aL6kxgwXwDOu\n"
    "i16j0LxnLHzvfa70A4Gev9oblJKaalRLsfZqdVULjArqq8PkOr71IpwfJ/jf4ZoM\n"
    "7UndCFpDy76FSw4mVA0kyWkyAI60dTAmZY7gpqR0oK/JJArPymR7JTKog/AjO4l9\n"
    "AIgOkhDqClDXzmO9eaI4TXlRcp80CoNHzHbTnYdprOXfg8lruH66J0CUJN6hITuC\n"
    "ScY4Z8i8Ganyk6Qu4mqRWca6W9ELOUjJI1axje5kwRp/aVcmQ54ufiG0uU/PDN6I\n"
    "MCaXAgMBAAGjUzBRMB0GA1UdDgQWBBTbQ20ZMrHmHz6EDFRIcgASGNx/9DAfBgNV\n"
    "HSMEGDAWgBTbQ20ZMrHmHz6EDFRIcgASGNx/9DAPBgNVHRMBAf8EBTADAQH/MA0G\n"
    "CSqGSIb3DQEBCwUAA4IBAQBvKX967exMK/Tv1YcUSyRtexCiwk2CUMEx2rIQ9/Dp\n"
    "1HyZeQsJ5vPS2zYGAC6r5be/2NqsaKS0XtSrCD3+YRCeU/ip5r+sjUBAAAnIszzx\n"
    "EKEDLWPC6ddNWypq/uAm7wASLjdBfXPNeZO886zAimRtwHGEijo83Pw629FPVMDw\n"
    "KKmSdXpRea7OpAhcMQYIHgVjBc53oa1PN/edbV3pl8t/5MAFATRlFRirxFeGmvtQ\n"
    "jIqkTID66i51cUMO6tOzliJTXwB3iCUMLBfpmRCHuHQ4qpjoahznDjtXSnCide2d\n"
    "lsxk9wT2Foy7DgqdOMO9i6j6k9YL8Zbodk90xZMkR8zT\n"
    "-----END CERTIFICATE-----\n"
    ;

}  // namespace

void make_default_messenger_backend(Messenger_Config& config) {
    config.domain = "messenger.corvelant.net";
    config.certificate = kDefaultCertificate;
    config.system_identity_id = "554ddc28-1c62-4389-b044-e33a7c326596";
}
