// Writes a sample PDF with the generator: gendemo OUT.pdf [PAGES] [COMPRESS 0..9]
#include <cstdio>
#include <cstdlib>

#include "pdfgen/handle.h"
#include "pdfgen/output.h"
#include "pdfgen/pages.h"
#include "pdfgen/writer.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: gendemo OUT.pdf [PAGES] [COMPRESS]\n");
        return 2;
    }
    // Pages default to 3; atoi gives 0 for non-numeric text, and a count of 0 or less writes no
    // pages.
    int pages = argc > 2 ? atoi(argv[2]) : 3;
    GenHandle* h = gen_new_document(argv[1], 14);
    if (!h) {
        fprintf(stderr, "gendemo: cannot create %s\n", argv[1]);
        return 1;
    }
    if (argc > 3) h->compress_level = atoi(argv[3]);
    for (int i = 0; i < pages; i++) {
        // Sizes cycle: width steps by 50 from 300 every 5 pages, height by 30 from 400 every 7;
        // i=6 gives 350 by 430.
        double w = 300 + 50 * (i % 5), ht = 400 + 30 * (i % 7);
        gen_begin_page(h, w, ht, 0);
        // Red and blue swap over i % 3, for example i=0 fills 0 0.4 1 and i=2 fills 1 0.4 0.
        out_printf(h, "q %f %f %f rg 20 20 %f %f re f Q\n", (i % 3) / 2.0, 0.4, 1 - (i % 3) / 2.0, w - 40, ht - 40);
        out_printf(h, "1 w 0 G 20 20 m %f %f l S\n", w - 20, ht - 20);
        gen_end_page(h);
    }
    int result = gen_close(h);
    if (result < 0) {
        fprintf(stderr, "gendemo: writing %s failed\n", argv[1]);
        return 1;
    }
    return 0;
}
