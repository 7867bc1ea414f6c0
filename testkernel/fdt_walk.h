// A walk over a flattened device tree's structure block, node by node and
// property by property, as a kernel reads its tree. The tree's header has
// been checked before.
#ifndef VARKO_TEST_FDT_WALK_H
#define VARKO_TEST_FDT_WALK_H

#include <stdint.h>

// What the walk meets; depth 1 is the root node.
struct fdt_walk_visitor {
  void *context;
  void (*begin_node)(void *context, unsigned depth, const char *name);
  void (*property)(void *context, unsigned depth, const char *name, uint32_t value,
                   uint32_t length);
  void (*end_node)(void *context, unsigned depth);
};

void walk_fdt(uint32_t tree, const fdt_walk_visitor &visitor);

// Two strings equal to the last byte.
bool same_text(const char *a, const char *b);

#endif
