#pragma once

class ZlkProductTable;

// Gives every camera model of the library its product-id row: the description and
// the creator. The program's composition root calls it once, before cameras are
// looked for; each later model adds its rows here.
void registerZlkModels(ZlkProductTable& products);
