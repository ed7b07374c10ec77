// Test doubles are header-only but for this anchor of the support library.
