#include "src/dynamic/third_party_notices.h"

// The libraries are linked, and the interface fonts built in, from the
// system's packages; their full licence texts ship with those packages under
// /usr/share/doc/<package>/copyright.
const char THIRD_PARTY_NOTICES[] = R"(Tarno uses the following libraries.

SDL2 - Simple DirectMedia Layer
  Copyright (C) 1997-2023 Sam Lantinga <slouken@libsdl.org>
  zlib License: This software is provided 'as-is', without any express or
  implied warranty. In no event will the authors be held liable for any
  damages arising from the use of this software. Permission is granted to
  anyone to use this software for any purpose, including commercial
  applications, and to alter it and redistribute it freely, subject to the
  following restrictions: 1. The origin of this software must not be
  misrepresented; you must not claim that you wrote the original software.
  If you use this software in a product, an acknowledgment in the product
  documentation would be appreciated but is not required. 2. Altered source
  versions must be plainly marked as such, and must not be misrepresented as
  being the original software. 3. This notice may not be removed or altered
  from any source distribution.

FFmpeg (libavutil, libavcodec, libavformat, libswscale, libswresample)
  Copyright (C) the FFmpeg developers
  GNU Lesser General Public License, version 2.1 or later. Linked
  dynamically; the source is available from the FFmpeg project and from the
  Debian source package "ffmpeg".

zlib
  Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler
  zlib License (as above).

libsodium
  Copyright (c) 2013-2023 Frank Denis <j at pureftpd dot org>
  ISC License: Permission to use, copy, modify, and/or distribute this
  software for any purpose with or without fee is hereby granted, provided
  that the above copyright notice and this permission notice appear in all
  copies. THE SOFTWARE IS PROVIDED "AS IS" AND THE AUTHOR DISCLAIMS ALL
  WARRANTIES WITH REGARD TO THIS SOFTWARE INCLUDING ALL IMPLIED WARRANTIES OF
  MERCHANTABILITY AND FITNESS. IN NO EVENT SHALL THE AUTHOR BE LIABLE FOR ANY
  SPECIAL, DIRECT, INDIRECT, OR CONSEQUENTIAL DAMAGES OR ANY DAMAGES
  WHATSOEVER RESULTING FROM LOSS OF USE, DATA OR PROFITS, WHETHER IN AN
  ACTION OF CONTRACT, NEGLIGENCE OR OTHER TORTIOUS ACTION, ARISING OUT OF OR
  IN CONNECTION WITH THE USE OR PERFORMANCE OF THIS SOFTWARE.

JSON for Modern C++ (nlohmann/json)
  Copyright (c) 2013-2022 Niels Lohmann <https://nlohmann.me>
  MIT License: Permission is hereby granted, free of charge, to any person
  obtaining a copy of this software and associated documentation files (the
  "Software"), to deal in the Software without restriction, including
  without limitation the rights to use, copy, modify, merge, publish,
  distribute, sublicense, and/or sell copies of the Software, and to permit
  persons to whom the Software is furnished to do so, subject to the
  following conditions: The above copyright notice and this permission
  notice shall be included in all copies or substantial portions of the
  Software. THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND.

Vulkan Loader
  Copyright (c) 2014-2023 The Khronos Group Inc., Valve Corporation,
  LunarG, Inc.
  Apache License, version 2.0.

woff2 (Google) and Brotli
  Copyright (c) 2013-2017 Google Inc.; Copyright (c) 2009, 2010, 2013-2016
  by the Brotli Authors
  MIT License (as above).

Rubber Band Library (time-stretching of audio played at other speeds)
  Copyright (C) 2007-2011 Chris Cannam; Copyright (C) 2007-2022 Particular
  Programs Ltd
  GNU General Public License, version 2 or later. Linked dynamically; the
  source is available from the Debian source package "rubberband".

Sonic Library (speech-rate and tape-speed playback)
  Copyright (C) 2010 Bill Cox
  Apache License, version 2.0.

The interface fonts are built into the program from these typefaces:

Inter (text faces: Regular, SemiBold, Bold)
  Copyright (c) 2016-2022 The Inter Project Authors <rasmus@notion.se>
  SIL Open Font License, version 1.1: the fonts may be used, studied,
  modified and redistributed freely as long as they are not sold by
  themselves; derivatives must stay under the same licence and may not use
  the reserved font names. The fonts are provided "as is", without warranty
  of any kind.

DejaVu Sans Mono (monospaced face)
  Copyright (c) 2003 by Bitstream, Inc. All Rights Reserved. Bitstream Vera
  is a trademark of Bitstream, Inc. DejaVu changes are in the public domain.
  Bitstream Vera Fonts licence: Permission is hereby granted, free of
  charge, to any person obtaining a copy of the fonts accompanying this
  license ("Fonts") and associated documentation files (the "Font
  Software"), to reproduce and distribute the Font Software, including
  without limitation the rights to use, copy, merge, publish, distribute,
  and/or sell copies of the Font Software, and to permit persons to whom the
  Font Software is furnished to do so, subject to the following conditions:
  The above copyright and trademark notices and this permission notice
  shall be included in all copies of one or more of the Font Software
  typefaces. The Font Software may be modified, altered, or added to, and
  in particular the designs of glyphs or characters in the Fonts may be
  modified and additional glyphs or characters may be added to the Fonts,
  only if the fonts are renamed to names not containing either the words
  "Bitstream" or the word "Vera". The Font Software may be sold as part of
  a larger software package but no copy of one or more of the Font Software
  typefaces may be sold by itself. THE FONT SOFTWARE IS PROVIDED "AS IS",
  WITHOUT WARRANTY OF ANY KIND.

Font Awesome 4.7 (icon font)
  Copyright (c) 2012-2018 Dave Gandy <drgandy@alum.mit.edu>
  SIL Open Font License, version 1.1 (as above for Inter).

The complete licence texts are installed with each library's and font's
package in /usr/share/doc/<package>/copyright (librubberband2, libsonic0,
fonts-inter, fonts-dejavu-core, fonts-font-awesome).
)";
