/*
 * Builds the link on the first call; later calls return the same object.
 */
#include "FrontEndLink.h"

FrontEndLink& GetFrontEndLink() {
    static FrontEndLink link;
    return link;
}
