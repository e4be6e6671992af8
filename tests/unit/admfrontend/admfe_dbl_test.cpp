// The administration server's document buffer lists: a body laid into
// buffers of the configured sizes, and the list's references.
#include <string>

#include "admfe_env.h"
#include "cache/admdbl.h"

using namespace marlposta;

// Takes a fresh list through its whole life for several body lengths: initialise it, lay the body
// in, walk the chain of buffers, then drop its references. The configured sizes include the
// 12-byte header, so buffers of 76 and 44 bytes have room for 64 and 32. A body of 65 bytes
// therefore needs a second buffer for its last byte, and one of 192 fills three with no empty one
// behind.
TEST(AdmDocumentBuffers, BuffersFillUpToTheirSizeAndReferencesCount)
{
    const uint64_t mark = FeLeakMark();
    const uint32_t room = static_cast<uint32_t>(kFeDocBuffer) - DocumentBufferHeaderSize;
    struct Row {
        uint32_t len;
        int32_t  buffers;
        uint32_t small;
    } rows[] = {
        {0, 0, 0},
        {1, 1, 1},
        {static_cast<uint32_t>(kFeSmallDocBuffer) - DocumentBufferHeaderSize, 1, 1},
        {kFeSmallDocBuffer, 1, 0},
        {room, 1, 0},
        {room + 1, 2, 0},
        {3 * room, 3, 0},
    };
    for (const Row &row : rows) {
        DocumentBufferList *l = nullptr;
        ASSERT_EQ(Cache_DocumentBufferListInit(&l), 1);
        ASSERT_NE(l->response, nullptr);
        EXPECT_EQ(l->refCount, 0);
        EXPECT_EQ(l->standalone, 1u);
        EXPECT_EQ(l->httpContentLengthBeforeCompression, -1);
        const std::string body(row.len, 'b');
        Cache_DocumentBufferListSetBody(l, body.data(), row.len);
        EXPECT_EQ(l->numDataBuffer, row.buffers) << row.len;
        EXPECT_EQ(l->isSmallDocument, row.small) << row.len;
        EXPECT_EQ(l->firstDataBuffer == nullptr, row.len == 0);
        std::string back;
        for (DocumentBufferT *b = l->firstDataBuffer; b; b = b->next) back.append(b->data, b->length);
        EXPECT_EQ(back, body);
        // A new list has no references, so two are taken by hand. The first release must only
        // count down to 1, the second is the last use of l.
        l->refCount += 2;
        EXPECT_EQ(Cache_ReleaseDocumentBufferList(l), 1);
        EXPECT_EQ(l->numDataBuffer, row.buffers) << "intact with a reference left";
        EXPECT_EQ(Cache_ReleaseDocumentBufferList(l), 0);
    }
    FeCheckNoLeak(mark);
}
