#pragma once

// Makes the pictures and the icon (":/...") available; call once before using them.
void talviraInitResources();
