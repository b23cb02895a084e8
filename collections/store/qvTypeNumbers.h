// Type numbers of the library's persistent classes (4012 belongs to none).
// They are stored in every record: never change them.
#pragma once

enum qvCollectionsTypeN : int {
  qvTreeAdminTypeN = 4010,
  qvHashAdminTypeN = 4011,
  qvCompareTypeN = 4013,
  qvAdminTypeN = 4014,
  qvBTreeTypeN = 4015,
  qvBTreeNodeTypeN = 4016,
  qvTreeSetTypeN = 4017,
  qvTreeMapTypeN = 4018,
  qvTreeMapNodeTypeN = 4019,
  qvTreeListTypeN = 4020,
  qvTreeListNodeTypeN = 4021,
  qvUnsortedArrayTypeN = 4022,
  qvCollectionTypeN = 4023,
  qvHashBucketTypeN = 4024,
  qvHashSetTypeN = 4025,
  qvSortedArrayTypeN = 4026,
  qvHashChainTypeN = 4027,
  qvHashMapTypeN = 4028,
  qvHashMapEntryTypeN = 4029,
};
