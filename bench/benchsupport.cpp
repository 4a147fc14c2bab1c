// benchsupport.cpp -- placeholder
