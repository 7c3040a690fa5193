#include "qr_code.h"

#ifdef QUARNEL_HAVE_QRENCODE
#include <qrencode.h>
#endif

#include <memory>

bool qrCodesAvailable()
{
#ifdef QUARNEL_HAVE_QRENCODE
    return true;
#else
    return false;
#endif
}

QrCode encodeQrCode(const QString &text)
{
    QrCode code;
#ifdef QUARNEL_HAVE_QRENCODE
    const QByteArray bytes = text.toUtf8();
    // Byte mode keeps the text as it is: a lower-case address is not in the
    // alphanumeric set, and its letters must not be changed.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> encoded(
        QRcode_encodeData(
            int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!encoded || encoded->width <= 0)
        return code;
    code.size = encoded->width;
    code.dark.resize(qsizetype(code.size) * code.size);
    for (qsizetype i = 0; i < code.dark.size(); ++i)
        code.dark[i] = (encoded->data[i] & 1) != 0;
#else
    Q_UNUSED(text);
#endif
    return code;
}
