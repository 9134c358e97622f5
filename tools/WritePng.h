#pragma once

#include <juce_graphics/juce_graphics.h>

#include <iostream>

/*  How the project's picture tools hand over a picture: as a PNG at the given
    file, replacing what was there, with one line on stdout or stderr.
*/
namespace velmora::tools
{

inline bool writePng (const juce::Image& image, const juce::File& output)
{
    output.getParentDirectory().createDirectory();
    output.deleteFile();

    juce::FileOutputStream stream (output);
    juce::PNGImageFormat png;

    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
    {
        std::cerr << "could not write " << output.getFullPathName() << "\n";
        return false;
    }

    std::cout << "wrote " << output.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight() << ")\n";
    return true;
}

} // namespace velmora::tools
