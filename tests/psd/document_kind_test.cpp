// The small documents of every kind that the mutation test and the fuzzer's
// seeds start from, each read as the kind it is built as.
#include <gtest/gtest.h>

#include "kind_documents.h"
#include "psd/psd_document.h"
#include "test_support.h"

namespace {

// The mutation test and the fuzzer's seeds start from these: each must be
// read as the kind it is built as, or they would damage the wrong thing.
TEST(KindDocuments, EachLoadsAsTheKindItIsBuiltAs) {
  for (const KindDocument& kind : kindDocuments()) {
    PsdDocument loaded;
    loadBytes(loaded, kind.document.build());
    EXPECT_EQ(kindMismatch(kind.document, loaded), "") << kind.name;
  }
}

}  // namespace
